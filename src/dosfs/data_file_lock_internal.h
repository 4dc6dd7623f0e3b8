// The data file's lock, as the other open files see it (for dosfs/ alone).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "dosfs/file_identity.h"

namespace platform {

// Whether this process holds the data file's lock (dos_hold_data_file_lock).
bool data_file_lock_held();
// One more depth of the lock held, let go by dos_release_data_file_lock.
void deepen_data_file_lock();
// Whether the file fstat saw is the one whose lock this process holds.
bool is_lock_holder(const struct stat& info);
// Takes the lock (flock's `operation`), waiting while another process holds
// it; the wait can be given up (the notice) or ended (a termination
// request). 0, or -1.
int take_lock(int fd, int operation, const char* dos_path);

// The held lock's descriptor, lent to a data handle of the batch, with what
// the last handle on it knew of the file.
struct lent_lock {
    int fd;
    dev_t device;
    ino_t inode;
    bool identity_known;
    file_identity identity;
};
// Lends the descriptor when the lock is held on the file of that name and
// no handle has it now: true, or false.
bool lend_lock(const char* dos_path, lent_lock& lent);
// The handle on it closed, knowing this of the file (or nothing).
void lock_given_back(bool identity_known, const file_identity& identity);
// What the held lock knew of its file is forgotten (of that file alone).
void forget_lock_identity();
void lock_file_changed(dev_t device, ino_t inode);

}  // namespace platform
