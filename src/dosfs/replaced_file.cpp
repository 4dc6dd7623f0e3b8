#include "dosfs/replaced_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dosfs/dos_paths.h"
#include "dosfs/write_all.h"

namespace platform {

int replace_file_whole(const char* host_path, const char* bytes, std::size_t size, unsigned mode) {
    // The new file's name ends in six random characters: a collector that
    // reads only names ending in .prom never reads it half written.
    std::array<char, host_path_max> temporary;
    const int length = std::snprintf(temporary.data(), temporary.size(), "%s.XXXXXX", host_path);
    if (length < 0 || static_cast<std::size_t>(length) >= temporary.size()) return ENAMETOOLONG;
    // mkstemp opens with O_EXCL: nothing planted under the name is written through.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int error = write_all(fd, bytes, size);
    if (error == 0 && fchmod(fd, mode) != 0) error = errno;
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temporary.data(), host_path) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.data());
        return error;
    }
    // The rename itself is made durable with its directory.
    std::array<char, host_path_max> directory;
    std::snprintf(directory.data(), directory.size(), "%s", host_path);
    char* slash = std::strrchr(directory.data(), '/');
    if (slash == nullptr) {
        std::strcpy(directory.data(), ".");
    } else {
        slash[slash == directory.data() ? 1 : 0] = '\0';
    }
    const int dir = ::open(directory.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
    return 0;
}

}  // namespace platform
