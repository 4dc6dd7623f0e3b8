// The handles of the CRC data file, as the other open files see them (for
// dosfs/ alone).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "dosfs/data_handles.h"
#include "dosfs/file_identity.h"

namespace platform {

// Handles of the CRC data file that are open now.
struct data_handle {
    int fd = -1;
    bool written = false;
    bool locked = false;
    bool batched = false;  // its writes are journaled: the batch flushes them
    dev_t device = 0;      // the file's, as opened
    ino_t inode = 0;
    // Where the next read or write goes: a data handle keeps its own
    // position, since a batch holds back what is appended to the file.
    std::int64_t position = 0;
    // The file's identity as the open saw it under a lock this process
    // already held (so nobody else can have changed it since), until this
    // process changes the file.
    bool identity_known = false;
    file_identity identity{};
    // Opened on the descriptor of the data file's held lock: its close
    // leaves that descriptor open for the next operation of the batch.
    bool on_lock = false;
    bool let_go = false;   // its lock let go across a key wait (dos_let_lock_go)
    std::string dos_path;  // as opened, in a batch
};

// The data handle of a descriptor, or nullptr.
data_handle* data_handle_of(int fd);
// What every data handle and the held lock knew of its file is forgotten.
void forget_identities();

// Another file of the batch (the companion), with the lock of its own it
// took, kept open from one operation to the next while the data file's lock
// is held, and closed when that lock is let go: never across a key wait.
struct kept_file {
    int fd = -1;
    bool in_use = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string dos_path;
};
// The file kept for the batch on a descriptor, or nullptr; a free place
// for one, or nullptr when there is none.
kept_file* kept_file_of(int fd);
kept_file* free_kept_file();
// A handle changed its file: no handle of that file knows it any longer.
void file_changed(const data_handle& data);
// The handle on the lock's descriptor holds the lock from now on, until it
// is closed (the lock's last depth was let go while it was open).
void keep_lock_with_its_handle(int lock_fd);
// The files kept open for the batch's next operation are closed.
void close_kept_files();
// Opens the data file's host path, creating it when missing, never through
// a symbolic link; for reading, read-only when writing is refused. Anything
// that is not a regular file is refused without waiting on it. 0, or -1.
int open_data_host(const char* host, data_use use, int& fd, struct stat& info);
// No data handle's writes are journaled any longer: the batch is settled.
void forget_batched_handles();

}  // namespace platform
