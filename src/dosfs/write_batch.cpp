#include "dosfs/write_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "dosfs/data_file_lock.h"
#include "dosfs/data_file_lock_internal.h"
#include "dosfs/data_handles_internal.h"
#include "dosfs/dos_errors_internal.h"
#include "dosfs/file_calls.h"
#include "dosfs/file_identity.h"
#include "dosfs/file_identity_internal.h"
#include "dosfs/host_fs.h"
#include "dosfs/positioned_io.h"
#include "dosfs/wait_hooks.h"
#include "dosfs/write_batch_internal.h"

namespace platform {

using dos_failure::fail;

namespace {

unsigned long data_flushes = 0;

}  // namespace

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

namespace {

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

// The batch's file of a handle, when it has been written since the last
// durable point.
batched_file* batched_file_at(dev_t device, ino_t inode) {
    for (int i = 0; i < batch.file_count; ++i)
        if (batch.files[i].device == device && batch.files[i].inode == inode)
            return &batch.files[i];
    return nullptr;
}

}  // namespace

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
        deepen_data_file_lock();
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
    return batch.open && data_file_lock_held();
}

namespace {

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

}  // namespace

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

namespace {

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
    if (file_calls().flush_batched(file.fd) != 0) return errno;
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
    forget_batched_handles();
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

}  // namespace

bool batch_reuses_lock() {
    return batch.open;
}

bool dos_write_batch_open() {
    return batch.open;
}

bool written_in_batch(const struct stat& info) {
    return batched_file_at(info.st_dev, info.st_ino) != nullptr;
}

std::int64_t batched_length(const batched_file& file) {
    return file.disk_size + static_cast<std::int64_t>(file.tail.size());
}

void stamp_when_durable(batched_file& file) {
    file.stamp = true;
    file.version = ++batch.versions;
}

void tell_journaled_write(unsigned long number, const char* bytes, unsigned long count) {
    if (batch.after_write != nullptr && batch.next_number != number)
        batch.after_write(number, bytes, count);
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
}

int dos_durable_point() {
    current_wait_hooks().before_waiting();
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
}

void reset_write_batch() {
    for (int i = 0; i < batch.file_count; ++i) ::close(batch.files[i].fd);
    if (batch.holds_lock) dos_release_data_file_lock();
    const settled_file_notice notice = batch.settled_notice;
    batch = write_batch{};
    batch.settled_notice = notice;
    forget_batched_handles();
}

}  // namespace platform
