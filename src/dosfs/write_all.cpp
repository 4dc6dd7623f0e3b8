/*
 * Loops over write until every byte is taken, moving on by what each call took.
 */
#include "dosfs/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

int write_all(int fd, const void* bytes, std::size_t count) {
    const auto* at = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::write(fd, at, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Without this, a write that takes nothing would be repeated forever.
        if (n == 0) {
            errno = EIO;
            return EIO;
        }
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace platform
