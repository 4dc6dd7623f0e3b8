/*
 * Serves DOS-style reads, writes, seeks, closes and file queries on host descriptors. Commit,
 * read, write, seek, close, length and time go through file_calls(), and the real_calls functions
 * do that work on the host; truncate, identity and marking as modified work directly. A handle
 * with a data_handle keeps its own position and may have its changes in a write batch, so the
 * batch is asked before the descriptor. Other handles use the host's own file position. Host
 * errors are turned into DOS ones on the way out.
 */
#include "dosfs/dos_io.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "dosfs/data_file_lock_internal.h"
#include "dosfs/data_handles_internal.h"
#include "dosfs/dos_errors_internal.h"
#include "dosfs/dos_time.h"
#include "dosfs/file_calls.h"
#include "dosfs/file_identity_internal.h"
#include "dosfs/host_fs.h"
#include "dosfs/measured_files_internal.h"
#include "dosfs/positioned_io.h"
#include "dosfs/write_all.h"
#include "dosfs/write_batch_internal.h"

namespace platform {

namespace {

using dos_failure::fail;
using dos_failure::fail_host;

}  // namespace

int dos_commit(int handle) {
    return file_calls().commit(handle);
}

int real_calls::commit(int handle) {
    data_handle* data = data_handle_of(handle);
    // A batched write is made durable with the rest of its batch.
    if (data != nullptr && data->batched) {
        data->written = false;
        return 0;
    }
    const int result = flush_data(handle) == 0 ? 0 : fail_host();
    // With the mark gone, close() does not flush the handle a second time unless another write
    // follows this commit.
    if (data != nullptr) data->written = false;
    return result;
}

int dos_truncate(int handle, std::int64_t length) {
    data_handle* data = data_handle_of(handle);
    if (data != nullptr) {
        file_changed(*data);
        if (batched_file* file = written_file_of(*data)) {
            // The batch hands back a host error number, with 0 for success, so this goes through
            // dos_error_from_host() while the ftruncate() path below reads errno.
            if (const int error = batched_truncate(*file, length))
                return fail(dos_error_from_host(error));
            return 0;
        }
    }
    for (;;) {
        if (ftruncate(handle, length) == 0) return 0;
        // A signal can interrupt the call before it has done anything; only that case is tried
        // again.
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
    // The snapshot's size stands in for the file's length only until the first read. The mark is
    // cleared before the read, so even a failed one makes later length queries look at the file
    // itself.
    if (open_snapshot* s = snapshot_of(handle)) s->unread = false;
    return file_calls().read(handle, buffer, count);
}

long real_calls::read(int handle, void* buffer, unsigned long count) {
    data_handle* data = data_handle_of(handle);
    if (data != nullptr) {
        const long got = read_data_file(*data, data->position, static_cast<char*>(buffer), count);
        // The position moves by what was got, not by what was asked: at 100, a request for 50 that
        // gets 20 leaves it at 120. End of file (0) and failure leave it where it was.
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
    return file_calls().read_at(handle, offset, buffer, count);
}

long real_calls::read_at(int handle, std::int64_t offset, void* buffer, unsigned long count) {
    const data_handle* data = data_handle_of(handle);
    // The offset comes from the caller, and data->position is neither used nor moved, so a
    // sequential read or write afterwards carries on from where it was.
    if (data != nullptr) return read_data_file(*data, offset, static_cast<char*>(buffer), count);
    const long got = read_at(handle, offset, static_cast<char*>(buffer), count);
    return got < 0 ? fail_host() : got;
}

long dos_write(int handle, const void* buffer, unsigned long count) {
    return file_calls().write(handle, buffer, count);
}

long real_calls::write(int handle, const void* buffer, unsigned long count) {
    data_handle* data = data_handle_of(handle);
    const auto* bytes = static_cast<const char*>(buffer);
    if (data == nullptr) {
        if (const int error = write_all(handle, buffer, count))
            return fail(dos_error_from_host(error));
        return static_cast<long>(count);
    }
    // Every caller needs all of it or none: a part written is a failure too,
    // and the file may have changed as far as that part went.
    const unsigned long number = dos_journaled_writes();
    // Called before any byte goes out, because even a write that fails may have changed the file.
    file_changed(*data);
    batched_file* file = batch_takes_writes() ? batched_file_of(*data) : nullptr;
    const int error = file != nullptr ? batched_write(*file, data->position, bytes, count)
                                      : write_at(handle, data->position, bytes, count);
    // Set even when the write failed: part of it may have reached the file, and close() must still
    // flush that part.
    data->written = true;
    // Once one write has gone to a batch the handle stays batched, and commit() and close() leave
    // the flushing to the batch from then on.
    data->batched = data->batched || file != nullptr;
    // A write of 128 bytes at 512 moves the position to 640; if it fails the position stays at
    // 512, whatever part was written.
    if (error == 0) data->position += static_cast<std::int64_t>(count);
    // Told of failed writes too, with the number taken before the write began.
    tell_journaled_write(number, bytes, count);
    if (error != 0) return fail(dos_error_from_host(error));
    return static_cast<long>(count);
}

int dos_seek(int handle, std::int64_t offset) {
    return file_calls().seek(handle, offset);
}

int real_calls::seek(int handle, std::int64_t offset) {
    data_handle* data = data_handle_of(handle);
    if (data != nullptr) {
        // For a data handle a seek only sets the stored position, with no host call that could
        // refuse a negative offset, so it is checked here. The file's length is not looked at, so
        // a position past the end is accepted.
        if (offset < 0) return fail(dos_einval);
        data->position = offset;
        return 0;
    }
    if (lseek(handle, offset, SEEK_SET) < 0) return fail_host();
    return 0;
}

int dos_close(int handle) {
    // The host can give the same descriptor number to the next file opened, which must not inherit
    // this one's snapshot. It is therefore cleared before the close.
    if (open_snapshot* s = snapshot_of(handle)) *s = open_snapshot{};
    return file_calls().close(handle);
}

int real_calls::close(int handle) {
    data_handle* data = data_handle_of(handle);
    int result = 0;
    if (data != nullptr) {
        // Every change is on disk when the operation that made it returns.
        if (data->written && !data->batched && flush_data(handle) != 0) result = fail_host();
        const bool on_lock = data->on_lock;
        // A handle on the lock's own descriptor gives it back and returns below without ::close(),
        // leaving that descriptor open.
        if (on_lock) lock_given_back(data->identity_known, data->identity);
        // A file with a lock of its own stays open for the batch's next operation.
        kept_file* k = kept_file_of(handle);
        const bool keep = !on_lock && data->locked && !data->dos_path.empty() &&
                          batch_reuses_lock() && data_file_lock_held();
        if (keep && k == nullptr) {
            // There may be no free slot; k then stays null and the descriptor is closed in the
            // ordinary way.
            k = free_kept_file();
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
            // The descriptor stays open, and its slot is marked idle rather than emptied.
            k->in_use = false;
            return result;
        }
        // This file is not to be kept after all. Its slot is emptied before the close, so that it
        // does not go on naming a number the host may hand out again.
        if (k != nullptr) *k = kept_file{};
    }
    if (::close(handle) != 0) return fail_host();
    return result;
}

std::int64_t dos_file_length(int handle) {
    return file_calls().file_length(handle);
}

std::int64_t real_calls::file_length(int handle) {
    const open_snapshot* snapshot = snapshot_of(handle);
    // A snapshot nobody has read from answers first, then the batch, whose changes may not be in
    // the file yet, and last the host.
    if (snapshot != nullptr && snapshot->unread) return snapshot->size;
    if (const data_handle* data = data_handle_of(handle))
        if (const batched_file* file = written_file_of(*data)) return batched_length(*file);
    struct stat info;
    if (fstat(handle, &info) != 0) return fail_host();
    return info.st_size;
}

int dos_get_file_time(int handle, std::uint16_t& date, std::uint16_t& time) {
    return file_calls().file_time(handle, date, time);
}

int real_calls::file_time(int handle, std::uint16_t& date, std::uint16_t& time) {
    struct stat info;
    if (const open_snapshot* snapshot = snapshot_of(handle)) {
        // Only st_mtim is filled in on this path, so nothing else in info may be used below.
        // Unlike the length, the snapshot's time still holds after a read.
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
    // The identity is remembered only while the data file lock is held and this file is the one
    // holding it; for other files each call asks the host again.
    if (data != nullptr && data_file_lock_held() && is_lock_holder(info)) {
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
            stamp_when_durable(*file);
            return 0;
        }
    }
    // Outside a batch the stamp is put on the file at once, and a failure is reported here.
    if (stamp_now(handle) != 0) return fail_host();
    return 0;
}

}  // namespace platform
