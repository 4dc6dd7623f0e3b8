/*
 * Opens a small file once and judges the open descriptor, not the path, so the file checked is the
 * very one read even if the name is swapped meanwhile. The checks run from type to mode to size,
 * the first that fails naming the problem, and bytes are read only when all pass.
 */
#include "dosfs/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool read_key_file(const char* host_path, std::array<char, 160>& text, std::size_t& length,
                   key_file_problem& problem, int& error) {
    length = 0;
    error = 0;
    // O_NONBLOCK keeps the open of a FIFO with no writer from hanging; fstat then turns it away.
    const int fd = ::open(host_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        struct stat link;
        // ELOOP also comes from a loop among the parent directories, so lstat confirms that the
        // last part is itself a link.
        problem = error == ELOOP && lstat(host_path, &link) == 0 && S_ISLNK(link.st_mode)
                      ? key_file_problem::symbolic_link
                      : key_file_problem::cannot_open;
        return false;
    }
    struct stat info;
    problem = key_file_problem::none;
    if (fstat(fd, &info) != 0) {
        error = errno;
        problem = key_file_problem::unreadable;
    } else if (!S_ISREG(info.st_mode)) {
        problem = key_file_problem::not_regular;
    } else if ((info.st_mode & 077) != 0) {
        // Mode 0640 leaves 040 under the mask, and the caller gets 0640.
        error = static_cast<int>(info.st_mode & 07777);
        problem = key_file_problem::open_to_others;
    } else if (info.st_size > static_cast<off_t>(text.size())) {
        problem = key_file_problem::too_long;
    } else {
        for (;;) {
            const ssize_t n = ::read(fd, text.data() + length, text.size() - length);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = errno;
                problem = key_file_problem::unreadable;
                break;
            }
            if (n == 0) break;
            length += static_cast<std::size_t>(n);
            // A file of exactly 160 bytes fills the buffer, with no terminating zero.
            if (length == text.size()) break;
        }
    }
    ::close(fd);
    return problem == key_file_problem::none;
}

}  // namespace platform
