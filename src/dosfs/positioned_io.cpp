#include "dosfs/positioned_io.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

// 0, or the system's error number (ENOSPC for a write cut short).
int write_at(int fd, std::int64_t offset, const char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, bytes + done, count - done, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Bytes read, up to `count` (fewer only at the end of the file), or -1.
long read_at(int fd, std::int64_t offset, char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, bytes + done, count - done, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

}  // namespace platform
