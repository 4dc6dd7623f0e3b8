// A flock lock that the process which took it left behind: it forks a child
// that keeps the descriptor and exits, as `flock FILE sleep` leaves its lock
// with sleep when flock is killed. The system's record of the lock
// (/proc/locks) still names the process that took it, which is gone.
#pragma once

#include <sys/types.h>

#include <string>

namespace test_support {

class orphaned_lock {
  public:
    // `operation` is LOCK_SH or LOCK_EX; the lock is held once this returns
    // (held() tells), and the process that took it has been waited for.
    orphaned_lock(const std::string& host_path, int operation);
    // The holder ends as it reads the end of a pipe that this side closes
    // (nothing is sent a signal by a pid that might be another's by then);
    // this returns once it has let the lock go.
    ~orphaned_lock();
    orphaned_lock(const orphaned_lock&) = delete;
    orphaned_lock& operator=(const orphaned_lock&) = delete;

    bool held() const { return holder_ > 0; }
    pid_t locker() const { return locker_; }  // took the lock; gone
    pid_t holder() const { return holder_; }  // its child, which holds it

  private:
    pid_t locker_ = -1;
    pid_t holder_ = -1;
    int release_ = -1;   // the write end the holder reads
    int released_ = -1;  // the read end the holder closes once it let go
};

}  // namespace test_support
