/*
 * Keeps one exclusive flock on a data file for the whole process, counted by depth so that holds
 * can nest. The first hold opens the file and waits for its lock; later ones only add to the
 * depth, and the last release lets the descriptor go. Between these, the descriptor is lent to one
 * data handle at a time, which hands back what it knew of the file for the next borrower. All
 * state sits in file-level variables changed without any mutex.
 */
#include "dosfs/data_file_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dosfs/data_file_lock_internal.h"
#include "dosfs/data_handles.h"
#include "dosfs/data_handles_internal.h"
#include "dosfs/dos_errors.h"
#include "dosfs/dos_errors_internal.h"
#include "dosfs/dos_paths.h"
#include "dosfs/file_identity.h"
#include "dosfs/lock_holders.h"
#include "dosfs/wait_hooks.h"

namespace platform {

namespace {

using dos_failure::fail;
using dos_failure::fail_host;

struct held_lock {
    int fd = -1;
    int depth = 0;
    dev_t device = 0;
    ino_t inode = 0;
    std::string dos_path;  // as the lock's holder named the file
    bool in_use = false;   // a data handle works on `fd` now
    // What the last handle on `fd` knew of the file, under this lock.
    bool identity_known = false;
    file_identity identity{};
};
held_lock lock;

lock_wait_notice wait_notice = nullptr;
// The data file whose lock is waited for now, or -1.
int waited_fd = -1;

}  // namespace

// flock belongs to the open file description, so a second open of the same file would conflict
// with this process's own lock. The data file open checks here first and skips take_lock on a
// match, or it would wait for itself.
bool is_lock_holder(const struct stat& info) {
    return lock.depth > 0 && lock.device == info.st_dev && lock.inode == info.st_ino;
}

// Takes the lock, waiting while another process holds it; the wait can be
// given up (the notice) or ended (a termination request).
int take_lock(int fd, int operation, const char* dos_path) {
    // LOCK_NB even when waiting is wanted: a blocking flock would leave no chance to call the
    // notice or see an end request.
    if (flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return fail_host();
    waited_fd = fd;
    const wait_hooks& hooks = current_wait_hooks();
    hooks.before_waiting();
    bool told = false;
    int result = -1;
    for (;;) {
        const struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        if (flock(fd, operation | LOCK_NB) == 0) {
            result = 0;
            break;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            fail_host();
            break;
        }
        // The first failed retry reports `started`, later ones `waiting`. A lock gained on the
        // first retry, after about 20 ms, is never reported at all.
        const bool goes_on =
            wait_notice == nullptr ||
            wait_notice(dos_path, told ? lock_wait_phase::waiting : lock_wait_phase::started);
        told = told || wait_notice != nullptr;
        if (!goes_on || hooks.end_requested()) {
            fail(dos_eacces);
            break;
        }
    }
    if (told) wait_notice(dos_path, lock_wait_phase::ended);
    waited_fd = -1;
    return result;
}

bool data_file_lock_held() {
    return lock.depth > 0;
}

void deepen_data_file_lock() {
    ++lock.depth;
}

bool lend_lock(const char* dos_path, lent_lock& lent) {
    // Names are compared as text. The same file under another spelling is not lent; it is opened
    // anew and then recognized by is_lock_holder.
    if (lock.depth == 0 || lock.in_use || lock.dos_path != dos_path) return false;
    lock.in_use = true;
    lent = {lock.fd, lock.device, lock.inode, lock.identity_known, lock.identity};
    return true;
}

void lock_given_back(bool identity_known, const file_identity& identity) {
    lock.in_use = false;
    lock.identity_known = identity_known;
    lock.identity = identity;
}

void forget_lock_identity() {
    lock.identity_known = false;
}

void lock_file_changed(dev_t device, ino_t inode) {
    if (lock.device == device && lock.inode == inode) lock.identity_known = false;
}

bool dos_hold_data_file_lock(const char* dos_path) {
    // A nested hold does not look at `dos_path`: whichever file was locked first stays the locked
    // one.
    if (lock.depth > 0) {
        ++lock.depth;
        return true;
    }
    host_path host;
    int fd = -1;
    struct stat info;
    if (resolve_dos_path(dos_path, host) != 0 ||
        open_data_host(host.data(), data_use::write, fd, info) != 0)
        return false;
    if (take_lock(fd, LOCK_EX, dos_path) != 0) {
        ::close(fd);
        return false;
    }
    // What the open saw may have changed before the lock was taken.
    lock = {
        .fd = fd, .depth = 1, .device = info.st_dev, .inode = info.st_ino, .dos_path = dos_path};
    return true;
}

void dos_release_data_file_lock() {
    if (lock.depth == 0) return;
    if (--lock.depth == 0) {
        // Closing a descriptor still in use would pull it from under its handle, so that handle
        // takes over the lock and the closing.
        if (lock.in_use) {
            keep_lock_with_its_handle(lock.fd);
        } else {
            ::close(lock.fd);
        }
        lock = held_lock{};
        close_kept_files();
    }
}

void reset_data_file_lock() {
    if (lock.depth > 0 && !lock.in_use) ::close(lock.fd);
    lock = held_lock{};
    close_kept_files();
}

void set_lock_wait_notice(lock_wait_notice notice) {
    wait_notice = notice;
}

long dos_lock_holder() {
    return flock_holder_of(waited_fd);
}

}  // namespace platform
