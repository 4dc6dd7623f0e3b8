#include "dosfs/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "dosfs/dos_errors_internal.h"
#include "dosfs/dos_time.h"
#include "dosfs/fault_injection.h"
#include "dosfs/file_identity_internal.h"
#include "dosfs/host_fs.h"
#include "dosfs/lock_holders.h"
#include "dosfs/measured_files_internal.h"
#include "dosfs/write_batch_internal.h"
#include "terminal/keyboard.h"
#include "terminal/write_all.h"

namespace platform {

namespace {

using dos_failure::fail;
using dos_failure::fail_host;
using dos_failure::gone;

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

std::array<data_handle, 16> data_handles;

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
std::array<kept_file, 2> kept_files;

kept_file* kept_file_of(int fd) {
    for (kept_file& k : kept_files)
        if (k.fd == fd && fd >= 0) return &k;
    return nullptr;
}

void close_kept_files() {
    for (kept_file& k : kept_files) {
        // One in use is closed, and unlocked, by its handle.
        if (k.fd >= 0 && !k.in_use) ::close(k.fd);
        k = kept_file{};
    }
}

void forget_identities() {
    for (data_handle& h : data_handles) h.identity_known = false;
    lock.identity_known = false;
}

// A handle changed its file: no handle of that file knows it any longer.
void file_changed(const data_handle& data) {
    for (data_handle& h : data_handles)
        if (h.device == data.device && h.inode == data.inode) h.identity_known = false;
    if (lock.device == data.device && lock.inode == data.inode) lock.identity_known = false;
}

data_handle* data_handle_of(int fd) {
    for (data_handle& h : data_handles)
        if (h.fd == fd && fd >= 0) return &h;
    return nullptr;
}

bool is_lock_holder(const struct stat& info) {
    return lock.depth > 0 && lock.device == info.st_dev && lock.inode == info.st_ino;
}

lock_wait_notice wait_notice = nullptr;
// The data file whose lock is waited for now, or -1.
int waited_fd = -1;

// Takes the lock, waiting while another process holds it; the wait can be
// given up (the notice) or ended (a termination request).
int take_lock(int fd, int operation, const char* dos_path) {
    if (flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return fail_host();
    waited_fd = fd;
    flush_standard_output();  // what the run has reported is out before it waits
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
        const bool goes_on =
            wait_notice == nullptr ||
            wait_notice(dos_path, told ? lock_wait_phase::waiting : lock_wait_phase::started);
        told = told || wait_notice != nullptr;
        if (!goes_on || termination_requested() != 0) {
            fail(dos_eacces);
            break;
        }
    }
    if (told) wait_notice(dos_path, lock_wait_phase::ended);
    waited_fd = -1;
    return result;
}

constexpr int open_flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Why a data file as fstat saw it is never used, or 0: one that another user
// owns or that its group or others may write could have been planted or
// rewritten by them (root bypasses the permissions that would keep them out).
int untrusted(const struct stat& info) {
    if (info.st_uid != geteuid() && info.st_uid != 0) return dos_eforeign;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return dos_eshared;
    return 0;
}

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

}  // namespace

namespace {

// Whether a batch of writes is open: its operations share the lock's descriptor.
bool batch_reuses_lock();

}  // namespace

int dos_open_data_file(const char* dos_path, int& handle, data_use use) {
    handle = -1;
    if (const int error = take_fault(fault_op::open, true)) return fail(error);
    auto slot = std::find_if(data_handles.begin(), data_handles.end(),
                             [](const data_handle& h) { return h.fd < 0; });
    if (slot == data_handles.end()) return fail(dos_emfile);
    // In a batch, the operations of the run work on the file whose lock it
    // holds, through the lock's own descriptor: nobody else may change it
    // while the lock is held, so what the last of them knew of it still holds.
    // Any other file (the companion) is opened by its own name, as always.
    if (batch_reuses_lock() && lock.depth > 0 && !lock.in_use && use != data_use::peek &&
        lock.dos_path == dos_path) {
        lock.in_use = true;
        *slot = {.fd = lock.fd,
                 .written = false,
                 .locked = false,
                 .batched = false,
                 .device = lock.device,
                 .inode = lock.inode,
                 .position = 0,
                 .identity_known = lock.identity_known,
                 .identity = lock.identity,
                 .on_lock = true,
                 .dos_path = {}};
        handle = lock.fd;
        return 0;
    }
    if (batch_reuses_lock() && lock.depth > 0 && use != data_use::peek) {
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
    if (locked && batch_reuses_lock() && lock.depth > 0) slot->dos_path = dos_path;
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

bool dos_hold_data_file_lock(const char* dos_path) {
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
        if (lock.in_use) {
            // The handle on the lock's descriptor holds the lock until it is closed.
            for (data_handle& h : data_handles)
                if (h.on_lock && h.fd == lock.fd) {
                    h.on_lock = false;
                    h.locked = true;
                }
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

void set_lock_wait_notice(lock_wait_notice notice) {
    wait_notice = notice;
}

long dos_lock_holder() {
    return flock_holder_of(waited_fd);
}

namespace {

unsigned long data_flushes = 0;

int flush_data(int fd) {
    ++data_flushes;
    return fdatasync(fd);
}

// One write of a batch: where it went, the bytes it covered that stood in
// the file on disk (which an undo puts back), and what it wrote. A cut of
// the file is kept as one too, with no number of its own.
struct journaled_write {
    unsigned long number = 0;
    bool numbered = true;
    std::int64_t offset = 0;
    std::vector<char> before, written;
};

// A file written since the last durable point, with a descriptor of its own
// (the handles are closed after each operation; this one holds no lock) for
// the flush and an undo. What is written within the file as it stands on
// disk goes there at once; what is appended past its end is held here and
// written in one piece at the durable point, so that appending a record
// costs no system call.
struct batched_file {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t durable_size = 0;  // at the last durable point
    std::int64_t disk_size = 0;     // on disk now: the durable size, or less after a cut
    std::vector<char> tail;         // what follows disk_size, not yet written
    std::vector<journaled_write> writes;
    bool stamp = false;         // its last-write time is to be stamped at the durable point
    file_identity base{};       // as it stood at the last durable point
    unsigned long version = 0;  // of its content, for the identity told meanwhile
};

struct undone_writes {
    unsigned long from, to;
};

struct write_batch {
    bool open = false;
    bool holds_lock = false;  // one depth of the data file's lock, until the next durable point
    std::array<batched_file, 4> files;
    int file_count = 0;
    std::size_t journal_bytes = 0;
    std::size_t journaled = 0;  // writes journaled since the last durable point
    unsigned long next_number = 0, settled = 0, versions = 0;
    std::vector<undone_writes> undone;
    std::int64_t last_point_ms = 0;
    int interval_ms = 100;
    durable_clock clock = nullptr;
    data_write_hook after_write = nullptr;
    settled_file_notice settled_notice = nullptr;
};
write_batch batch;

// A journal this large is made durable whatever the clock says.
constexpr std::size_t most_journal_bytes = 4 << 20;

std::int64_t now_ms() {
    if (batch.clock != nullptr) return batch.clock();
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// 0, or the system's error number (ENOSPC for a write cut short).
int write_at(int fd, std::int64_t offset, const char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, bytes + done, count - done, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Bytes read, up to `count` (fewer only at the end of the file), or -1.
long read_at(int fd, std::int64_t offset, char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, bytes + done, count - done, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

// The batch's file of a handle, when it has been written since the last
// durable point.
batched_file* batched_file_at(dev_t device, ino_t inode) {
    for (int i = 0; i < batch.file_count; ++i)
        if (batch.files[i].device == device && batch.files[i].inode == inode)
            return &batch.files[i];
    return nullptr;
}

batched_file* written_file_of(const data_handle& data) {
    return batched_file_at(data.device, data.inode);
}

// The batch's file of a written handle, taken in at its first write since
// the last durable point; nullptr when it cannot be (its writes are then
// made and flushed one by one, as outside a batch).
batched_file* batched_file_of(const data_handle& data) {
    if (batched_file* file = written_file_of(data)) return file;
    const int handle = data.fd;
    struct stat info;
    if (fstat(handle, &info) != 0) return nullptr;
    if (batch.file_count == static_cast<int>(batch.files.size())) return nullptr;
    std::array<char, 40> own;
    std::snprintf(own.data(), own.size(), "/proc/self/fd/%d", handle);
    const int fd = ::open(own.data(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat reopened;
    if (fstat(fd, &reopened) != 0 || reopened.st_dev != info.st_dev ||
        reopened.st_ino != info.st_ino) {
        ::close(fd);
        return nullptr;
    }
    if (!batch.holds_lock) {
        // Nobody else may write the file until its writes are durable or undone.
        ++lock.depth;
        batch.holds_lock = true;
    }
    batched_file& file = batch.files[batch.file_count++];
    file = batched_file{};
    file.fd = fd;
    file.device = info.st_dev;
    file.inode = info.st_ino;
    file.durable_size = file.disk_size = info.st_size;
    file.base = identity_of(reopened);
    return &file;
}

bool batch_takes_writes() {
    return batch.open && lock.depth > 0;
}

// Makes room for one more journaled write of the file, and for its held
// tail to grow to `tail_size`, before anything of the write is made: out of
// memory, the write is refused with the file as it was (false), never left
// made with no journal to undo it.
bool room_for_a_write(batched_file& file, std::size_t tail_size) {
    try {
        // An undo counts each write it takes back, and must never run out
        // of room for that half way.
        const std::size_t undone = batch.undone.size() + batch.journaled + 1;
        if (batch.undone.capacity() < undone)
            batch.undone.reserve(std::max(undone, 2 * batch.undone.capacity()));
        if (file.writes.size() == file.writes.capacity())
            file.writes.reserve(std::max<std::size_t>(16, 2 * file.writes.capacity()));
        if (file.tail.capacity() < tail_size)
            file.tail.reserve(std::max(tail_size, 2 * file.tail.capacity()));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// A write of a data handle that the batch takes: journaled, made at once
// within the file on disk, held back past its end. 0, or the system's error.
int batched_write(batched_file& file, std::int64_t at, const char* bytes, std::size_t count) {
    const auto in_place = static_cast<std::size_t>(
        std::clamp<std::int64_t>(file.disk_size - at, 0, static_cast<std::int64_t>(count)));
    const auto from =
        static_cast<std::size_t>(at + static_cast<std::int64_t>(in_place) - file.disk_size);
    const std::size_t rest = count - in_place;
    journaled_write w;
    try {
        w.written.assign(bytes, bytes + count);
        w.before.resize(in_place);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    if (!room_for_a_write(file, rest > 0 ? from + rest : 0)) return ENOMEM;
    w.number = batch.next_number++;
    w.offset = at;
    int error = 0;
    if (in_place > 0) {
        const long got = read_at(file.fd, at, w.before.data(), in_place);
        w.before.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        error = got == static_cast<long>(in_place) ? write_at(file.fd, at, bytes, in_place) : EIO;
    }
    if (error == 0 && rest > 0) {
        // A write past the end leaves zeros between, as the file system does.
        if (file.tail.size() < from + rest) file.tail.resize(from + rest, '\0');
        std::memcpy(file.tail.data() + from, bytes + in_place, rest);
    }
    batch.journal_bytes += w.before.size() + w.written.size();
    ++batch.journaled;
    file.writes.push_back(std::move(w));
    file.version = ++batch.versions;
    return error;
}

// Reads at an offset of a file with writes held back: from the disk what
// stands there, then from what is held. Bytes read, or -1.
long batched_read(const batched_file& file, std::int64_t offset, char* bytes, std::size_t count) {
    std::size_t done = 0;
    if (offset < file.disk_size) {
        const auto on_disk = static_cast<std::size_t>(
            std::min<std::int64_t>(file.disk_size - offset, static_cast<std::int64_t>(count)));
        const long got = read_at(file.fd, offset, bytes, on_disk);
        if (got < 0) return -1;
        done = static_cast<std::size_t>(got);
        if (done < on_disk) return got;
    }
    const std::int64_t from = offset + static_cast<std::int64_t>(done) - file.disk_size;
    if (done < count && from < static_cast<std::int64_t>(file.tail.size())) {
        const std::size_t n =
            std::min(count - done, file.tail.size() - static_cast<std::size_t>(from));
        std::memcpy(bytes + done, file.tail.data() + from, n);
        done += n;
    }
    return static_cast<long>(done);
}

// What identifies the file as the batch has made it so far. It matches no
// state the file has on disk (its change time is negative), and it changes
// with every write; once the file is durable, its identity there is told
// to whoever kept this one.
file_identity batched_identity(const batched_file& file) {
    file_identity identity = file.base;
    identity.size = file.disk_size + static_cast<std::int64_t>(file.tail.size());
    identity.changed_ns = -1 - static_cast<std::int64_t>(file.version);
    return identity;
}

// Cuts a file of the batch back to `length`: past what is on disk, only
// what is held; within it, at once, with the bytes cut off journaled.
int batched_truncate(batched_file& file, std::int64_t length) {
    if (length >= file.disk_size) {
        const auto tail_size = static_cast<std::size_t>(length - file.disk_size);
        if (!room_for_a_write(file, tail_size)) return ENOMEM;
        file.version = ++batch.versions;
        file.tail.resize(tail_size, '\0');
        return 0;
    }
    journaled_write cut;
    cut.numbered = false;
    cut.offset = length;
    try {
        cut.before.resize(static_cast<std::size_t>(file.disk_size - length));
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    if (!room_for_a_write(file, 0)) return ENOMEM;
    file.version = ++batch.versions;
    if (read_at(file.fd, length, cut.before.data(), cut.before.size()) !=
        static_cast<long>(cut.before.size()))
        return EIO;
    file.tail.clear();
    batch.journal_bytes += cut.before.size();
    ++batch.journaled;
    file.writes.push_back(std::move(cut));
    while (ftruncate(file.fd, length) != 0)
        if (errno != EINTR) return errno;
    file.disk_size = length;
    return 0;
}

int stamp_now(int fd) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_nsec % 1000 == 0) now.tv_nsec += 1;  // never on a coarse tick
    const struct timespec times[2] = {{0, UTIME_OMIT}, now};
    return futimens(fd, times);
}

// Writes what a file holds back, stamps it when asked and flushes it: 0, or
// the system's error (a full disk shows here).
int make_durable(batched_file& file) {
    if (!file.tail.empty()) {
        if (const int error = write_at(file.fd, file.disk_size, file.tail.data(), file.tail.size()))
            return error;
        file.disk_size += static_cast<std::int64_t>(file.tail.size());
        file.tail.clear();
    }
    // A stamp that cannot be made leaves the file's own time: only the index
    // is read again.
    if (file.stamp) stamp_now(file.fd);
    if (const int error = take_fault(fault_op::commit, true)) return error;
    if (flush_data(file.fd) != 0) return errno;
    return 0;
}

// Puts a file back as it stood at the last durable point.
void put_back(batched_file& file) {
    forget_identities();
    for (auto w = file.writes.rbegin(); w != file.writes.rend(); ++w)
        if (!w->before.empty()) write_at(file.fd, w->offset, w->before.data(), w->before.size());
    while (ftruncate(file.fd, file.durable_size) != 0 && errno == EINTR) {
    }
    file.tail.clear();
    file.disk_size = file.durable_size;
}

void count_undone(const batched_file& file) {
    for (const journaled_write& w : file.writes) {
        if (!w.numbered) continue;
        if (!batch.undone.empty() && batch.undone.back().to == w.number) {
            batch.undone.back().to = w.number + 1;
        } else {
            batch.undone.push_back({w.number, w.number + 1});
        }
    }
}

// The journal emptied, each file's descriptor closed and the lock let go:
// everything written so far is settled. Those of the first `durable` files
// are on disk: whoever kept the identity told of one learns its new one.
void settle_batch(int durable) {
    for (int i = 0; i < batch.file_count; ++i) {
        batched_file& file = batch.files[i];
        struct stat info;
        if (i < durable && batch.settled_notice != nullptr && fstat(file.fd, &info) == 0)
            batch.settled_notice(batched_identity(file), identity_of(info));
        ::close(file.fd);
        file = batched_file{};
    }
    forget_identities();
    batch.file_count = 0;
    batch.journal_bytes = 0;
    batch.journaled = 0;
    batch.settled = batch.next_number;
    batch.last_point_ms = now_ms();
    for (data_handle& h : data_handles) h.batched = false;
    if (batch.holds_lock) {
        batch.holds_lock = false;
        dos_release_data_file_lock();
    }
}

// Undoes the files from the `first` on (in the order the batch took them:
// each later one depends on those before it, as the companion on the data
// file), and flushes them as they were.
void undo_from(int first) {
    for (int i = first; i < batch.file_count; ++i) {
        put_back(batch.files[i]);
        flush_data(batch.files[i].fd);
        count_undone(batch.files[i]);
    }
    std::sort(batch.undone.begin(), batch.undone.end(),
              [](const undone_writes& a, const undone_writes& b) { return a.from < b.from; });
    settle_batch(first);
}

void undo_batch() {
    undo_from(0);
}

bool batch_reuses_lock() {
    return batch.open;
}

void durable_point_at_key_wait() {
    if (batch.open) dos_durable_point();
}

}  // namespace

bool written_in_batch(const struct stat& info) {
    return batched_file_at(info.st_dev, info.st_ino) != nullptr;
}

void dos_begin_write_batch() {
    const int interval = batch.interval_ms;
    const durable_clock clock = batch.clock;
    const data_write_hook hook = batch.after_write;
    const settled_file_notice notice = batch.settled_notice;
    reset_write_batch();
    batch.interval_ms = interval;
    batch.clock = clock;
    batch.after_write = hook;
    batch.settled_notice = notice;
    batch.open = true;
    batch.last_point_ms = now_ms();
    set_key_wait_hook(durable_point_at_key_wait);
}

int dos_durable_point() {
    flush_standard_output();
    if (batch.file_count == 0) {
        batch.last_point_ms = now_ms();
        return 0;
    }
    for (int i = 0; i < batch.file_count; ++i) {
        if (const int error = make_durable(batch.files[i])) {
            // A full disk or an I/O error: nothing of this file since the
            // last durable point is known to be on disk, so all of it goes,
            // and with it what every other file of the batch wrote: the
            // files change together (a record without the companion entry
            // written for it would have lost its strong check unseen).
            undo_from(0);
            return fail(dos_error_from_host(error));
        }
    }
    settle_batch(batch.file_count);
    return 0;
}

int dos_end_write_batch() {
    const int result = batch.open ? dos_durable_point() : 0;
    batch.open = false;
    set_key_wait_hook(nullptr);
    return result;
}

bool dos_durable_point_due() {
    if (!batch.open || batch.file_count == 0) return false;
    if (batch.journal_bytes >= most_journal_bytes) return true;
    if (batch.interval_ms < 0) return false;
    return now_ms() - batch.last_point_ms >= batch.interval_ms;
}

void set_durable_interval(int milliseconds) {
    batch.interval_ms = milliseconds;
}

bool dos_write_batched(int handle) {
    const data_handle* data = data_handle_of(handle);
    return data != nullptr && data->batched;
}

bool dos_write_will_be_batched(int handle) {
    const data_handle* data = data_handle_of(handle);
    return data != nullptr && batch_takes_writes() && batched_file_of(*data) != nullptr;
}

void dos_undo_write_batch() {
    undo_batch();
}

unsigned long dos_journaled_writes() {
    return batch.next_number;
}

unsigned long dos_settled_writes() {
    return batch.settled;
}

bool dos_write_undone(unsigned long number) {
    const auto after =
        std::upper_bound(batch.undone.begin(), batch.undone.end(), number,
                         [](unsigned long n, const undone_writes& u) { return n < u.from; });
    return after != batch.undone.begin() && number < std::prev(after)->to;
}

unsigned long dos_data_flushes() {
    return data_flushes;
}

void set_durable_clock(durable_clock clock) {
    batch.clock = clock;
}

void set_data_write_hook(data_write_hook hook) {
    batch.after_write = hook;
}

void set_settled_file_notice(settled_file_notice notice) {
    batch.settled_notice = notice;
}

void dos_drop_unflushed_writes(int kept) {
    for (int i = 0; i < batch.file_count; ++i) put_back(batch.files[i]);
    // The first `kept` writes, in the order they were made, reached the disk.
    for (unsigned long n = batch.settled; n < batch.settled + static_cast<unsigned long>(kept); ++n)
        for (int i = 0; i < batch.file_count; ++i)
            for (const journaled_write& w : batch.files[i].writes)
                if (w.numbered && w.number == n)
                    write_at(batch.files[i].fd, w.offset, w.written.data(), w.written.size());
    settle_batch(0);
    batch.open = false;
    set_key_wait_hook(nullptr);
}

void reset_write_batch() {
    for (int i = 0; i < batch.file_count; ++i) ::close(batch.files[i].fd);
    if (batch.holds_lock) dos_release_data_file_lock();
    const settled_file_notice notice = batch.settled_notice;
    batch = write_batch{};
    batch.settled_notice = notice;
    for (data_handle& h : data_handles) h.batched = false;
    set_key_wait_hook(nullptr);
}

int dos_commit(int handle) {
    data_handle* data = data_handle_of(handle);
    if (const int error = take_fault(fault_op::commit, data != nullptr)) {
        if (data != nullptr) data->written = false;
        return fail(error);
    }
    // A batched write is made durable with the rest of its batch.
    if (data != nullptr && data->batched) {
        data->written = false;
        return 0;
    }
    const int result = flush_data(handle) == 0 ? 0 : fail_host();
    if (data != nullptr) data->written = false;
    return result;
}

int dos_truncate(int handle, std::int64_t length) {
    data_handle* data = data_handle_of(handle);
    if (data != nullptr) {
        file_changed(*data);
        if (batched_file* file = written_file_of(*data)) {
            if (const int error = batched_truncate(*file, length))
                return fail(dos_error_from_host(error));
            return 0;
        }
    }
    for (;;) {
        if (ftruncate(handle, length) == 0) return 0;
        if (errno != EINTR) return fail_host();
    }
}

namespace {

// Reads at an offset of a data handle's file, as the batch has made it.
long read_data_file(const data_handle& data, std::int64_t offset, char* bytes,
                    unsigned long count) {
    const long got = [&] {
        if (const batched_file* file = written_file_of(data))
            return batched_read(*file, offset, bytes, count);
        return read_at(data.fd, offset, bytes, count);
    }();
    return got < 0 ? fail_host() : got;
}

}  // namespace

long dos_read(int handle, void* buffer, unsigned long count) {
    if (open_snapshot* s = snapshot_of(handle)) s->unread = false;
    data_handle* data = data_handle_of(handle);
    if (const int error = take_fault(fault_op::read, data != nullptr)) return fail(error);
    if (data != nullptr) {
        const long got = read_data_file(*data, data->position, static_cast<char*>(buffer), count);
        if (got > 0) data->position += got;
        return got;
    }
    for (;;) {
        const ssize_t n = ::read(handle, buffer, count);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return fail_host();
    }
}

long dos_read_at(int handle, std::int64_t offset, void* buffer, unsigned long count) {
    const data_handle* data = data_handle_of(handle);
    if (const int error = take_fault(fault_op::read, data != nullptr)) return fail(error);
    if (data != nullptr) return read_data_file(*data, offset, static_cast<char*>(buffer), count);
    const long got = read_at(handle, offset, static_cast<char*>(buffer), count);
    return got < 0 ? fail_host() : got;
}

long dos_write(int handle, const void* buffer, unsigned long count) {
    data_handle* data = data_handle_of(handle);
    if (const int error = take_fault(fault_op::write, data != nullptr)) return fail(error);
    const auto* bytes = static_cast<const char*>(buffer);
    if (data == nullptr) {
        if (const int error = write_all(handle, buffer, count))
            return fail(dos_error_from_host(error));
        return static_cast<long>(count);
    }
    // Every caller needs all of it or none: a part written is a failure too,
    // and the file may have changed as far as that part went.
    const unsigned long number = batch.next_number;
    file_changed(*data);
    batched_file* file = batch_takes_writes() ? batched_file_of(*data) : nullptr;
    const int error = file != nullptr ? batched_write(*file, data->position, bytes, count)
                                      : write_at(handle, data->position, bytes, count);
    data->written = true;
    data->batched = data->batched || file != nullptr;
    if (error == 0) data->position += static_cast<std::int64_t>(count);
    if (batch.after_write != nullptr && batch.next_number != number)
        batch.after_write(number, bytes, count);
    if (error != 0) return fail(dos_error_from_host(error));
    return static_cast<long>(count);
}

int dos_seek(int handle, std::int64_t offset) {
    data_handle* data = data_handle_of(handle);
    if (const int error = take_fault(fault_op::seek, data != nullptr)) return fail(error);
    if (data != nullptr) {
        if (offset < 0) return fail(dos_einval);
        data->position = offset;
        return 0;
    }
    if (lseek(handle, offset, SEEK_SET) < 0) return fail_host();
    return 0;
}

int dos_close(int handle) {
    if (open_snapshot* s = snapshot_of(handle)) *s = open_snapshot{};
    data_handle* data = data_handle_of(handle);
    if (const int error = take_fault(fault_op::close, data != nullptr)) {
        // The handle is still released, so a failed close leaks nothing; the
        // lock's descriptor stays the lock's.
        const bool on_lock = data != nullptr && data->on_lock;
        if (kept_file* k = kept_file_of(handle); k != nullptr && !on_lock) *k = kept_file{};
        if (handle >= 0 && !on_lock) ::close(handle);
        if (on_lock) lock.in_use = lock.identity_known = false;
        if (data != nullptr) *data = data_handle{};
        return fail(error);
    }
    int result = 0;
    if (data != nullptr) {
        // Every change is on disk when the operation that made it returns.
        if (data->written && !data->batched && flush_data(handle) != 0) result = fail_host();
        const bool on_lock = data->on_lock;
        if (on_lock) {
            lock.in_use = false;
            lock.identity_known = data->identity_known;
            lock.identity = data->identity;
        }
        // A file with a lock of its own stays open for the batch's next operation.
        kept_file* k = kept_file_of(handle);
        const bool keep = !on_lock && data->locked && !data->dos_path.empty() &&
                          batch_reuses_lock() && lock.depth > 0;
        if (keep && k == nullptr) {
            for (kept_file& free_one : kept_files)
                if (k == nullptr && free_one.fd < 0) k = &free_one;
            if (k != nullptr)
                *k = {.fd = handle,
                      .in_use = true,
                      .device = data->device,
                      .inode = data->inode,
                      .dos_path = data->dos_path};
        }
        *data = data_handle{};
        if (on_lock) return result;
        if (k != nullptr && keep) {
            k->in_use = false;
            return result;
        }
        if (k != nullptr) *k = kept_file{};
    }
    if (::close(handle) != 0) return fail_host();
    return result;
}

std::int64_t dos_file_length(int handle) {
    if (const int error = take_fault(fault_op::length, data_handle_of(handle) != nullptr))
        return fail(error);
    const open_snapshot* snapshot = snapshot_of(handle);
    if (snapshot != nullptr && snapshot->unread) return snapshot->size;
    if (const data_handle* data = data_handle_of(handle))
        if (const batched_file* file = written_file_of(*data))
            return file->disk_size + static_cast<std::int64_t>(file->tail.size());
    struct stat info;
    if (fstat(handle, &info) != 0) return fail_host();
    return info.st_size;
}

int dos_get_file_time(int handle, std::uint16_t& date, std::uint16_t& time) {
    if (const int error = take_fault(fault_op::file_time, data_handle_of(handle) != nullptr))
        return fail(error);
    struct stat info;
    if (const open_snapshot* snapshot = snapshot_of(handle)) {
        info.st_mtim = snapshot->modified;
    } else if (fstat(handle, &info) != 0) {
        return fail_host();
    }
    dos_time_words(info.st_mtim.tv_sec, date, time);
    return 0;
}

int dos_file_identity(int handle, file_identity& identity) {
    data_handle* data = data_handle_of(handle);
    if (const batched_file* file = data != nullptr ? written_file_of(*data) : nullptr) {
        identity = batched_identity(*file);
        return 0;
    }
    if (data != nullptr && data->identity_known) {
        identity = data->identity;
        return 0;
    }
    struct stat info;
    if (fstat(handle, &info) != 0) return fail_host();
    identity = identity_of(info);
    if (data != nullptr && lock.depth > 0 && is_lock_holder(info)) {
        data->identity = identity;
        data->identity_known = true;
    }
    return 0;
}

int dos_mark_modified(int handle) {
    if (data_handle* data = data_handle_of(handle)) {
        file_changed(*data);
        // A file of the batch is stamped once, when it is made durable.
        if (batched_file* file = written_file_of(*data)) {
            file->stamp = true;
            file->version = ++batch.versions;
            return 0;
        }
    }
    if (stamp_now(handle) != 0) return fail_host();
    return 0;
}

}  // namespace platform
