#include "dosfs/data_handles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "dosfs/data_file_lock_internal.h"
#include "dosfs/data_handles_internal.h"
#include "dosfs/dos_errors_internal.h"
#include "dosfs/dos_paths.h"
#include "dosfs/file_calls.h"
#include "dosfs/file_identity_internal.h"
#include "dosfs/host_fs.h"
#include "dosfs/write_batch_internal.h"

namespace platform {

namespace {

using dos_failure::fail;
using dos_failure::fail_host;

std::array<data_handle, 16> data_handles;

std::array<kept_file, 2> kept_files;

}  // namespace

kept_file* kept_file_of(int fd) {
    for (kept_file& k : kept_files)
        if (k.fd == fd && fd >= 0) return &k;
    return nullptr;
}

kept_file* free_kept_file() {
    for (kept_file& free_one : kept_files)
        if (free_one.fd < 0) return &free_one;
    return nullptr;
}

// A handle changed its file: no handle of that file knows it any longer.
void file_changed(const data_handle& data) {
    for (data_handle& h : data_handles)
        if (h.device == data.device && h.inode == data.inode) h.identity_known = false;
    lock_file_changed(data.device, data.inode);
}

void close_kept_files() {
    for (kept_file& k : kept_files) {
        // One in use is closed, and unlocked, by its handle.
        if (k.fd >= 0 && !k.in_use) ::close(k.fd);
        k = kept_file{};
    }
}

void keep_lock_with_its_handle(int lock_fd) {
    // The handle on the lock's descriptor holds the lock until it is closed.
    for (data_handle& h : data_handles)
        if (h.on_lock && h.fd == lock_fd) {
            h.on_lock = false;
            h.locked = true;
        }
}

void forget_identities() {
    for (data_handle& h : data_handles) h.identity_known = false;
    forget_lock_identity();
}

data_handle* data_handle_of(int fd) {
    for (data_handle& h : data_handles)
        if (h.fd == fd && fd >= 0) return &h;
    return nullptr;
}

void forget_batched_handles() {
    for (data_handle& h : data_handles) h.batched = false;
}

namespace {

constexpr int open_flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Why a data file as fstat saw it is never used, or 0: one that another user
// owns or that its group or others may write could have been planted or
// rewritten by them (root bypasses the permissions that would keep them out).
int untrusted(const struct stat& info) {
    if (info.st_uid != geteuid() && info.st_uid != 0) return dos_eforeign;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return dos_eshared;
    return 0;
}

}  // namespace

// Opens the data file's host path, creating it when missing, never through
// a symbolic link; for reading, read-only when writing is refused. Anything
// that is not a regular file is refused without waiting on it. A created
// file is its owner's alone: anyone who may read it may also hold its lock.
int open_data_host(const char* host, data_use use, int& fd, struct stat& info) {
    fd = ::open(host, O_RDWR | O_NOFOLLOW | open_flags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(host, O_RDWR | O_CREAT | O_EXCL | open_flags, 0600);
        if (fd >= 0) {
            fchmod(fd, 0600);
        } else if (errno == EEXIST) {
            // Made meanwhile by another copy, or a link to nothing: never created through.
            fd = ::open(host, O_RDWR | O_NOFOLLOW | open_flags);
        }
    }
    if (fd < 0 && use != data_use::write && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd = ::open(host, O_RDONLY | O_NOFOLLOW | open_flags);
    if (fd < 0) {
        const int error = errno;
        struct stat link;
        if (error == ELOOP && lstat(host, &link) == 0 && S_ISLNK(link.st_mode))
            return fail(dos_elink);
        return fail(dos_error_from_host(error));
    }
    if (fstat(fd, &info) != 0) {
        // Without its identity the lock this process holds cannot be told apart.
        const int error = dos_error_from_host(errno);
        ::close(fd);
        fd = -1;
        return fail(error);
    }
    const int refused = S_ISREG(info.st_mode) ? untrusted(info) : dos_eacces;
    if (refused != 0) {
        ::close(fd);
        fd = -1;
        return fail(refused);
    }
    // O_NONBLOCK stays: it means nothing to a regular file.
    return 0;
}

int dos_open_data_file(const char* dos_path, int& handle, data_use use) {
    handle = -1;
    return file_calls().open_data_file(dos_path, handle, use);
}

int real_calls::open_data_file(const char* dos_path, int& handle, data_use use) {
    auto slot = std::find_if(data_handles.begin(), data_handles.end(),
                             [](const data_handle& h) { return h.fd < 0; });
    if (slot == data_handles.end()) return fail(dos_emfile);
    // In a batch, the operations of the run work on the file whose lock it
    // holds, through the lock's own descriptor: nobody else may change it
    // while the lock is held, so what the last of them knew of it still holds.
    // Any other file (the companion) is opened by its own name, as always.
    if (lent_lock lent; batch_reuses_lock() && use != data_use::peek && lend_lock(dos_path, lent)) {
        *slot = {.fd = lent.fd,
                 .written = false,
                 .locked = false,
                 .batched = false,
                 .device = lent.device,
                 .inode = lent.inode,
                 .position = 0,
                 .identity_known = lent.identity_known,
                 .identity = lent.identity,
                 .on_lock = true,
                 .dos_path = {}};
        handle = lent.fd;
        return 0;
    }
    if (batch_reuses_lock() && data_file_lock_held() && use != data_use::peek) {
        for (kept_file& k : kept_files) {
            if (k.fd < 0 || k.in_use || k.dos_path != dos_path) continue;
            k.in_use = true;
            *slot = {.fd = k.fd,
                     .written = false,
                     .locked = true,
                     .batched = false,
                     .device = k.device,
                     .inode = k.inode,
                     .position = 0,
                     .identity_known = false,
                     .identity = {},
                     .on_lock = false,
                     .let_go = false,
                     .dos_path = k.dos_path};
            handle = k.fd;
            return 0;
        }
    }
    host_path host;
    if (const int error = resolve_dos_path(dos_path, host)) return fail(error);
    int fd = -1;
    struct stat info;
    if (open_data_host(host.data(), use, fd, info) != 0) {
        if (dos_errno != dos_enoent) return -1;
        forget_path_caches();  // a directory on the way may have been renamed
        if (const int error = resolve_dos_path(dos_path, host)) return fail(error);
        if (open_data_host(host.data(), use, fd, info) != 0) return -1;
    }
    bool locked = false;
    if (!is_lock_holder(info)) {
        const int taken = use == data_use::peek
                              ? (flock(fd, LOCK_SH | LOCK_NB) == 0 ? 0 : fail(dos_eacces))
                              : take_lock(fd, use == data_use::write ? LOCK_EX : LOCK_SH, dos_path);
        if (taken != 0) {
            const int error = dos_errno;
            ::close(fd);
            return fail(error);
        }
        locked = true;
    }
    *slot = {.fd = fd,
             .written = false,
             .locked = locked,
             .batched = false,
             .device = info.st_dev,
             .inode = info.st_ino,
             .position = 0,
             .identity_known = !locked,
             .identity = identity_of(info),
             .on_lock = false,
             .let_go = false,
             .dos_path = {}};
    if (locked && batch_reuses_lock() && data_file_lock_held()) slot->dos_path = dos_path;
    handle = fd;
    return 0;
}

int dos_check_data_file(const char* dos_path, int& narrowed_from) {
    narrowed_from = -1;
    host_path host;
    if (resolve_dos_path(dos_path, host) != 0) return 0;  // the command's own open tells why
    // Looked at, not opened: a FIFO or a device sees no open.
    struct stat info;
    if (lstat(host.data(), &info) != 0) return 0;
    const int refused = S_ISLNK(info.st_mode)    ? dos_elink
                        : !S_ISREG(info.st_mode) ? dos_enotregular
                                                 : untrusted(info);
    if (refused == 0 && (info.st_mode & 077) != 0 && info.st_uid == geteuid()) {
        // Anyone who may read it may also hold its lock, and read what was recorded.
        const int fd = ::open(host.data(), O_RDONLY | O_NOFOLLOW | open_flags);
        struct stat opened;
        if (fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == info.st_dev &&
            opened.st_ino == info.st_ino && fchmod(fd, opened.st_mode & 0700) == 0)
            narrowed_from = static_cast<int>(opened.st_mode & 07777);
        if (fd >= 0) ::close(fd);
    }
    return refused;
}

void dos_let_lock_go(int handle) {
    data_handle* data = data_handle_of(handle);
    // A handle that took no lock of its own (inside a lock this process
    // holds) has none to let go.
    if (data == nullptr || !data->locked || data->on_lock || data->written) return;
    flock(data->fd, LOCK_UN);
    data->locked = false;
    data->let_go = true;
}

int dos_take_lock_again(int handle, const char* dos_path) {
    data_handle* data = data_handle_of(handle);
    if (data == nullptr || !data->let_go) return 0;
    if (take_lock(data->fd, LOCK_SH, dos_path) != 0) return -1;
    data->let_go = false;
    data->locked = true;
    // Others may have written it meanwhile.
    file_changed(*data);
    return 0;
}

}  // namespace platform
