#include "dosfs/file_holes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

bool may_have_holes(const struct stat& info) {
    constexpr std::int64_t smallest_looked_at = 64 << 10;
    const auto size = static_cast<std::int64_t>(info.st_size);
    return size >= smallest_looked_at && static_cast<std::int64_t>(info.st_blocks) * 512 < size;
}

int next_data_run(int fd, std::int64_t offset, std::int64_t length, std::int64_t& hole,
                  std::int64_t& data) {
    hole = data = 0;
    if (length <= 0) return 0;
    const off_t data_at = lseek(fd, offset, SEEK_DATA);
    if (data_at < 0) {
        if (errno == EINVAL) {
            data = length;  // no word on holes: all of it is read
            return 0;
        }
        if (errno != ENXIO) return -1;
        // No data from here on: the rest of the file, as long as it is now,
        // is one hole.
        struct stat info;
        if (fstat(fd, &info) != 0) return -1;
        hole = std::clamp<std::int64_t>(info.st_size - offset, 0, length);
        return 0;
    }
    hole = std::min<std::int64_t>(data_at - offset, length);
    if (hole == length) return 0;
    const off_t hole_at = lseek(fd, data_at, SEEK_HOLE);
    if (hole_at < 0) return -1;
    data = std::min<std::int64_t>(hole_at - data_at, length - hole);
    return 0;
}

}  // namespace platform
