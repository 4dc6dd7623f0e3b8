/*
 * Makes chosen file calls fail with a chosen error, so that error handling can be exercised
 * without a real fault. Injecting a fault queues it and installs a table of wrappers; each wrapper
 * first looks for a matching fault, then either reports its error or passes the call to the real
 * implementation. Clearing the faults puts the real table back. The queue, the descriptors
 * recorded by name and the count of workers' calls share one lock, while two flags kept per thread
 * decide which faults a thread's calls can meet.
 */
#include "dosfs/fault_injection.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "dosfs/data_file_lock_internal.h"
#include "dosfs/data_handles_internal.h"
#include "dosfs/dos_errors.h"
#include "dosfs/dos_errors_internal.h"
#include "dosfs/file_calls.h"

namespace platform {

namespace {

using dos_failure::fail;

// A fault without a file name is used up by the one call it fails; one with a name stays until the
// faults are cleared.
struct pending_fault {
    fault_op op;
    fault_target target;
    int error;
    // Matching calls still to let through: with 2, the third matching call is the first to fail.
    int skip;
    std::array<char, 64> file_name;  // empty: aimed at no file by name
};

// A descriptor open on a file a fault is aimed at by name.
struct named_descriptor {
    // -1 marks a free slot.
    int fd = -1;
    std::array<char, 64> file_name{};
};

// Workers measuring ahead take faults too: what follows is theirs and the
// run's, under one lock.
struct fault_state {
    std::mutex lock;
    // Only the first `count` entries are live, in the order they were injected, which is the order
    // they are tried in.
    std::array<pending_fault, 16> faults{};
    int count = 0;
    std::array<named_descriptor, 32> named{};
    int calls_ahead = 0;
};
fault_state state;

// Set on the thread making the calls, which no other thread's calls share.
thread_local bool companion_calls = false;
// While set, this thread's calls neither take a fault nor use up a skip, though a worker's calls
// are still counted.
thread_local bool preliminary = false;

// The last component of a DOS or host path.
const char* last_component(const char* path) {
    const char* last = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    return last;
}

// What a call is made on.
struct call_on {
    bool data_file = false;
    const char* file_name = nullptr;  // the measured file's, when a fault is aimed at it
    bool by_name_only = false;        // a worker's call: only faults aimed by name
};

// The caller must hold `state.lock`, and keep it while using the result, which points into the
// shared table. The test for a negative descriptor keeps -1 from matching the free slots.
const char* name_of_descriptor(int fd) {
    for (const named_descriptor& d : state.named)
        if (d.fd == fd && fd >= 0) return d.file_name.data();
    return nullptr;
}

// The injected error for this call, or 0. Holds `state.lock`.
int take_locked(fault_op op, const call_on& call) {
    if (call.by_name_only) ++state.calls_ahead;
    if (preliminary) return 0;
    // The first fault that matches with no skips left wins. One still skipping does not end the
    // search: with two read faults, skips 1 and 0, the first read lowers the first fault's skip
    // and takes the second fault, and the next read takes the first.
    for (int i = 0; i < state.count; ++i) {
        pending_fault& f = state.faults[static_cast<std::size_t>(i)];
        if (f.op != op) continue;
        // A companion fault meets only calls made while this thread's flag is set, and every other
        // fault only calls made while it is clear.
        if ((f.target == fault_target::companion) != companion_calls) continue;
        if (f.target == fault_target::data_file && !call.data_file) continue;
        if (f.target == fault_target::measured_file && call.data_file) continue;
        const bool named = f.file_name[0] != '\0';
        // A named fault never meets a data file, and names are compared ignoring case, as DOS
        // names are.
        if (named && (call.data_file || call.file_name == nullptr ||
                      strcasecmp(call.file_name, f.file_name.data()) != 0))
            continue;
        // Left to workers, a fault that is used up once would hit whichever thread came first;
        // these calls therefore pass it by.
        if (!named && call.by_name_only) continue;
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        const int error = f.error;
        // A fault aimed at a file stays: every later call on it fails too.
        if (named) return error;
        // The later faults move down one place, so the live entries stay contiguous and in order;
        // returning at once means the loop never goes on over the shifted array.
        std::copy(state.faults.begin() + i + 1, state.faults.begin() + state.count,
                  state.faults.begin() + i);
        --state.count;
        return error;
    }
    return 0;
}

// The mutex is not recursive: a caller already holding it must use `take_locked` instead.
int take(fault_op op, const call_on& call) {
    const std::lock_guard<std::mutex> hold(state.lock);
    return take_locked(op, call);
}

// The call on a handle of the DOS services.
int take_on_handle(fault_op op, int handle) {
    const std::lock_guard<std::mutex> hold(state.lock);
    return take_locked(op, {.data_file = data_handle_of(handle) != nullptr,
                            .file_name = name_of_descriptor(handle)});
}

// A descriptor just opened on a file a fault is aimed at is remembered, so
// that the calls on it take the fault.
void remember_if_named(int fd, const char* path) {
    if (fd < 0) return;
    const char* name = last_component(path);
    const std::lock_guard<std::mutex> hold(state.lock);
    // Names are matched when the file is opened, so a named fault injected later does not reach
    // descriptors already open. One slot is enough even if several faults name the file, since it
    // is the name that is kept.
    for (int i = 0; i < state.count; ++i) {
        const pending_fault& f = state.faults[static_cast<std::size_t>(i)];
        if (f.file_name[0] == '\0' || strcasecmp(name, f.file_name.data()) != 0) continue;
        for (named_descriptor& d : state.named) {
            if (d.fd >= 0) continue;
            d.fd = fd;
            d.file_name = f.file_name;
            return;
        }
        return;
    }
}

void forget_descriptor(int fd) {
    const std::lock_guard<std::mutex> hold(state.lock);
    for (named_descriptor& d : state.named)
        if (d.fd == fd) d = named_descriptor{};
}

int failing_open_for_measuring(const char* dos_path, int& handle) {
    // The fault is taken before the real open, so an injected failure opens nothing and leaves
    // `handle` as it was.
    if (const int error = take(fault_op::open, {.file_name = last_component(dos_path)}))
        return fail(error);
    const int result = real_calls::open_for_measuring(dos_path, handle);
    if (result == 0) remember_if_named(handle, dos_path);
    return result;
}

int failing_open_data_file(const char* dos_path, int& handle, data_use use) {
    if (const int error = take(fault_op::open, {.data_file = true})) return fail(error);
    return real_calls::open_data_file(dos_path, handle, use);
}

long failing_read(int handle, void* buffer, unsigned long count) {
    if (const int error = take_on_handle(fault_op::read, handle)) return fail(error);
    return real_calls::read(handle, buffer, count);
}

long failing_read_at(int handle, std::int64_t offset, void* buffer, unsigned long count) {
    if (const int error = take_on_handle(fault_op::read, handle)) return fail(error);
    return real_calls::read_at(handle, offset, buffer, count);
}

long failing_write(int handle, const void* buffer, unsigned long count) {
    if (const int error = take_on_handle(fault_op::write, handle)) return fail(error);
    return real_calls::write(handle, buffer, count);
}

int failing_seek(int handle, std::int64_t offset) {
    if (const int error = take_on_handle(fault_op::seek, handle)) return fail(error);
    return real_calls::seek(handle, offset);
}

int failing_close(int handle) {
    // The fault is looked up before the descriptor is forgotten, because a named fault is found
    // through that record. Forgetting comes before the real close: once closed, the number can be
    // given to a file another thread opens, and that file's record would be erased.
    const int error = take_on_handle(fault_op::close, handle);
    forget_descriptor(handle);
    if (error == 0) return real_calls::close(handle);
    // The handle is still released, so a failed close leaks nothing; the
    // lock's descriptor stays the lock's.
    data_handle* data = data_handle_of(handle);
    // Worked out before the handle's record is reset below, since the steps between depend on it.
    const bool on_lock = data != nullptr && data->on_lock;
    if (kept_file* k = kept_file_of(handle); k != nullptr && !on_lock) *k = kept_file{};
    if (handle >= 0 && !on_lock) ::close(handle);
    if (on_lock) lock_given_back(false, {});
    if (data != nullptr) *data = data_handle{};
    return fail(error);
}

int failing_commit(int handle) {
    if (const int error = take_on_handle(fault_op::commit, handle)) {
        // The real commit is not reached on this path, so the handle's `written` mark is cleared
        // here.
        if (data_handle* data = data_handle_of(handle)) data->written = false;
        return fail(error);
    }
    return real_calls::commit(handle);
}

std::int64_t failing_file_length(int handle) {
    if (const int error = take_on_handle(fault_op::length, handle)) return fail(error);
    return real_calls::file_length(handle);
}

int failing_file_time(int handle, std::uint16_t& date, std::uint16_t& time) {
    if (const int error = take_on_handle(fault_op::file_time, handle)) return fail(error);
    return real_calls::file_time(handle, date, time);
}

int failing_look_at_entry(const char* dos_path, host_path& host, struct stat& info) {
    if (const int error = take(fault_op::attributes, {})) return dos_errno = error;
    return real_calls::look_at_entry(dos_path, host, info);
}

int failing_find_first(const char* pattern, unsigned search_attributes, find_block& block) {
    // All four find wrappers draw on the same kind of fault, so they share its skips: with a skip
    // of 2, a find first and one find next pass and the second find next fails.
    if (const int error = take(fault_op::find, {})) return dos_errno = error;
    return real_calls::find_first(pattern, search_attributes, block);
}

int failing_find_next(find_block& block) {
    if (const int error = take(fault_op::find, {})) return dos_errno = error;
    return real_calls::find_next(block);
}

int failing_find_first_in(const search_listing_ptr& listing, const char* mask,
                          unsigned search_attributes, held_search& search) {
    if (const int error = take(fault_op::find, {})) return dos_errno = error;
    return real_calls::find_first_in(listing, mask, search_attributes, search);
}

int failing_find_next_in(held_search& search) {
    if (const int error = take(fault_op::find, {})) return dos_errno = error;
    return real_calls::find_next_in(search);
}

int failing_flush_batched(int fd) {
    // Shares its kind of fault with `failing_commit`, so whichever is called first uses it up.
    // Failure is told as a system call tells it, by -1 and `errno`.
    if (const int error = take(fault_op::commit, {.data_file = true})) {
        errno = error;
        return -1;
    }
    return real_calls::flush_batched(fd);
}

int failing_open_ahead(const char* host_path, struct stat& info, file_meta* meta,
                       bool listed_regular) {
    if (const int error =
            take(fault_op::open, {.file_name = last_component(host_path), .by_name_only = true})) {
        errno = error;
        return -1;
    }
    const int fd = real_calls::open_ahead(host_path, info, meta, listed_regular);
    // A failed open passes through with `errno` untouched, as a negative descriptor returns at
    // once.
    remember_if_named(fd, host_path);
    return fd;
}

ssize_t failing_read_ahead(int fd, void* buffer, size_t count, off_t offset) {
    // The name is looked up and matched under one hold of the lock, which is released before the
    // real read so that workers' reads do not wait for each other.
    const int error = [fd] {
        const std::lock_guard<std::mutex> hold(state.lock);
        return take_locked(fault_op::read,
                           {.file_name = name_of_descriptor(fd), .by_name_only = true});
    }();
    if (error != 0) {
        errno = error;
        return -1;
    }
    return real_calls::read_ahead(fd, buffer, count, offset);
}

int failing_close_ahead(int fd) {
    const int error = [fd] {
        const std::lock_guard<std::mutex> hold(state.lock);
        return take_locked(fault_op::close,
                           {.file_name = name_of_descriptor(fd), .by_name_only = true});
    }();
    forget_descriptor(fd);
    // The descriptor is closed even when a fault is due, so nothing leaks; the injected `errno` is
    // set afterwards because the real close may change it.
    const int result = real_calls::close_ahead(fd);
    if (error == 0) return result;
    errno = error;
    return -1;
}

// Designated initializers must follow the order in which `file_call_table` declares its members.
constexpr file_call_table failing_table{
    .open_for_measuring = failing_open_for_measuring,
    .open_data_file = failing_open_data_file,
    .read = failing_read,
    .read_at = failing_read_at,
    .write = failing_write,
    .seek = failing_seek,
    .close = failing_close,
    .commit = failing_commit,
    .file_length = failing_file_length,
    .file_time = failing_file_time,
    .look_at_entry = failing_look_at_entry,
    .find_first = failing_find_first,
    .find_next = failing_find_next,
    .find_first_in = failing_find_first_in,
    .find_next_in = failing_find_next_in,
    .flush_batched = failing_flush_batched,
    .open_ahead = failing_open_ahead,
    .read_ahead = failing_read_ahead,
    .close_ahead = failing_close_ahead,
};

}  // namespace

void inject_fault(fault_op op, int error_number, fault_target target, int skip,
                  const char* file_name) {
    {
        const std::lock_guard<std::mutex> hold(state.lock);
        // With all 16 places taken, the new fault is dropped without notice.
        if (state.count >= static_cast<int>(state.faults.size())) return;
        pending_fault& f = state.faults[static_cast<std::size_t>(state.count++)];
        f = {op, target, error_number, skip, {}};
        // The slot was just zeroed and at most 63 characters are copied, so the name stays
        // terminated.
        if (file_name != nullptr)
            std::strncpy(f.file_name.data(), file_name, f.file_name.size() - 1);
    }
    // Installed only once the fault is in place, and after the lock is released.
    use_file_calls(failing_table);
}

void clear_faults() {
    {
        const std::lock_guard<std::mutex> hold(state.lock);
        // Entries past the count are never read, and a new fault overwrites its whole slot, so
        // resetting the count is enough. The per-thread flags are not touched.
        state.count = 0;
        state.named.fill(named_descriptor{});
        state.calls_ahead = 0;
    }
    use_file_calls(real_file_calls());
}

// Counts workers' opens, reads and closes that went through the wrappers since the last clearing,
// whether or not they failed; read it before `clear_faults`, which sets it to zero.
int calls_made_ahead() {
    const std::lock_guard<std::mutex> hold(state.lock);
    return state.calls_ahead;
}

// Returns the earlier setting so that the caller can put it back; only the calling thread is
// affected.
bool set_companion_calls(bool on) {
    const bool before = companion_calls;
    companion_calls = on;
    return before;
}

// Saving the earlier value lets these objects nest: an inner one ending leaves the flag set for
// the outer. Each must end on the thread that created it, as the flag is per thread.
preliminary_calls::preliminary_calls() : before_(preliminary) {
    preliminary = true;
}

preliminary_calls::~preliminary_calls() {
    preliminary = before_;
}

}  // namespace platform
