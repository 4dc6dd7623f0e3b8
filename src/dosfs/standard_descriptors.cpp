#include "dosfs/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int open_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is this one, since those below it are open.
        int opened = -1;
        do {
            opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
        } while (opened < 0 && errno == EINTR);
        if (opened < 0) return -1;
        if (opened != fd) {
            const int moved = dup2(opened, fd);
            ::close(opened);
            if (moved != fd) return -1;
        }
    }
    return 0;
}

}  // namespace platform
