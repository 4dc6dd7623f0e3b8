// What the other open files need of the batch of writes (for dosfs/ alone).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "dosfs/file_identity.h"

namespace platform {

struct data_handle;
struct batched_file;

// Whether a batch holds writes of this file back.
bool written_in_batch(const struct stat& info);
// Whether a batch of writes is open: its operations share the lock's descriptor.
bool batch_reuses_lock();
// Whether a write of a data handle now goes to the batch.
bool batch_takes_writes();
// The batch's file of a handle, when it has been written since the last
// durable point.
batched_file* written_file_of(const data_handle& data);
// The batch's file of a written handle, taken in at its first write since
// the last durable point; nullptr when it cannot be (its writes are then
// made and flushed one by one, as outside a batch).
batched_file* batched_file_of(const data_handle& data);
// A write of a data handle that the batch takes: journaled, made at once
// within the file on disk, held back past its end. 0, or the system's error.
int batched_write(batched_file& file, std::int64_t at, const char* bytes, std::size_t count);
// Reads at an offset of a file with writes held back: bytes read, or -1.
long batched_read(const batched_file& file, std::int64_t offset, char* bytes, std::size_t count);
// What identifies the file as the batch has made it so far.
file_identity batched_identity(const batched_file& file);
// Cuts a file of the batch back to `length`: 0, or the system's error.
int batched_truncate(batched_file& file, std::int64_t length);
// The length of a file of the batch, what it holds back included.
std::int64_t batched_length(const batched_file& file);
// The file's last-write time is stamped once, when it is made durable.
void stamp_when_durable(batched_file& file);
// Tells the test hook of a write that was journaled as `number`.
void tell_journaled_write(unsigned long number, const char* bytes, unsigned long count);
// fdatasync, counted (dos_data_flushes).
int flush_data(int fd);
// Stamps a file's last-write time with the exact time now, never on a tick.
int stamp_now(int fd);

}  // namespace platform
