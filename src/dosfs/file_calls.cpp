/*
 * Sends the file layer's operations through one table of function pointers, so a single operation
 * can be replaced without touching the code that calls it. The table in use starts as a copy of
 * the constant real one; use_file_calls overwrites that copy and file_calls hands out whatever it
 * holds now.
 */
#include "dosfs/file_calls.h"

#include <unistd.h>

#include "dosfs/dir_handles.h"
#include "dosfs/write_batch_internal.h"

namespace platform {

namespace {

constexpr file_call_table real_table{
    .open_for_measuring = real_calls::open_for_measuring,
    .open_data_file = real_calls::open_data_file,
    .read = real_calls::read,
    .read_at = real_calls::read_at,
    .write = real_calls::write,
    .seek = real_calls::seek,
    .close = real_calls::close,
    .commit = real_calls::commit,
    .file_length = real_calls::file_length,
    .file_time = real_calls::file_time,
    .look_at_entry = real_calls::look_at_entry,
    .find_first = real_calls::find_first,
    .find_next = real_calls::find_next,
    .find_first_in = real_calls::find_first_in,
    .find_next_in = real_calls::find_next_in,
    .flush_batched = real_calls::flush_batched,
    .open_ahead = real_calls::open_ahead,
    .read_ahead = real_calls::read_ahead,
    .close_ahead = real_calls::close_ahead,
};

// Swapped only between runs: the workers of a run are started after it is
// set and joined before it changes.
file_call_table calls_in_use = real_table;

}  // namespace

const file_call_table& file_calls() {
    return calls_in_use;
}

// The whole table is copied in, so the caller's own may go out of scope afterwards, and references
// already given out by file_calls see the new entries.
void use_file_calls(const file_call_table& table) {
    calls_in_use = table;
}

// Passing this table to use_file_calls undoes a swap.
const file_call_table& real_file_calls() {
    return real_table;
}

namespace real_calls {

int flush_batched(int fd) {
    return flush_data(fd);
}

int open_ahead(const char* host_path, struct stat& info, file_meta* meta, bool listed_regular) {
    return open_host_for_measuring(host_path, info, meta, listed_regular);
}

ssize_t read_ahead(int fd, void* buffer, size_t count, off_t offset) {
    return ::pread(fd, buffer, count, offset);
}

int close_ahead(int fd) {
    return ::close(fd);
}

}  // namespace real_calls

}  // namespace platform
