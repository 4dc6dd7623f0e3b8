#include "support/orphaned_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace test_support {

orphaned_lock::orphaned_lock(const std::string& host_path, int operation) {
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(release, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    std::fflush(nullptr);  // nothing buffered is written twice
    locker_ = fork();
    if (locker_ == 0) {
        close(ready[0]);
        close(release[1]);
        const int fd = ::open(host_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || flock(fd, operation) != 0) _exit(1);
        const pid_t holder = fork();
        if (holder < 0) _exit(1);
        if (holder == 0) {
            const pid_t self = getpid();
            if (write(ready[1], &self, sizeof self) != sizeof self) _exit(1);
            char c;
            while (read(release[0], &c, 1) > 0) {
            }
            // The lock goes with the last descriptor of its open file; the
            // end of `ready` then tells that it has gone.
            close(fd);
            close(ready[1]);
            _exit(0);
        }
        _exit(0);  // the lock stays with the holder, which shares its open file
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    released_ = ready[0];
    pid_t holder = -1;
    if (locker_ > 0 && read(released_, &holder, sizeof holder) == sizeof holder) holder_ = holder;
    if (locker_ > 0) waitpid(locker_, nullptr, 0);
}

orphaned_lock::~orphaned_lock() {
    if (release_ >= 0) close(release_);
    char c;
    while (released_ >= 0 && read(released_, &c, 1) > 0) {
    }
    if (released_ >= 0) close(released_);
}

}  // namespace test_support
