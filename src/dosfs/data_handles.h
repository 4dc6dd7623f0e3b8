// Opening the CRC data file, with its lock, and letting that lock go across
// a key wait.
#pragma once

namespace platform {

// What an operation on the CRC data file does with it.
enum class data_use {
    read,   // a shared lock; opened read-only when it cannot be opened for writing
    write,  // an exclusive lock; read-write only
    peek,   // as read, but only when the lock can be had at once (fails with EACCES)
};
// Opens the CRC data file read-write, creating it when missing (never through
// a symbolic link, and readable and writable by its owner alone, whatever the
// umask), and holds its lock until it is closed. A name that is a symbolic
// link is refused with dos_elink. 0 with the handle, or -1.
int dos_open_data_file(const char* dos_path, int& handle, data_use use = data_use::write);
// Looks at the data file (or its companion) before a command uses it,
// without opening anything that is not a regular file: 0 when it may be used
// or is not there; else dos_elink, dos_eforeign, dos_eshared or
// dos_enotregular. This user's own file that others may read is made its
// owner's alone first (its mode & 0700; `narrowed_from` the old mode, else -1).
int dos_check_data_file(const char* dos_path, int& narrowed_from);
// A reading run's key wait (T, Q, V): no lock is held across it. The lock
// of a data handle opened to read is let go before the wait, the handle
// staying open, and taken again after, waiting for it as an open does (the
// notice of data_file_lock.h). 0, or -1 when the wait was given up or the
// lock could not be had. What the handle knew of the file is forgotten:
// others may have written it meanwhile.
void dos_let_lock_go(int handle);
int dos_take_lock_again(int handle, const char* dos_path);

}  // namespace platform
