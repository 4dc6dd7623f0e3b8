// The calls on an open handle, whatever opened it: read, write, seek, close,
// length, last-write time and identity, durable writes.
#pragma once

#include <cstdint>

#include "dosfs/file_identity.h"

namespace platform {

// Makes what was written to the data file durable: 0, or -1 (a full disk or
// an I/O error can surface only here). Either way the close that follows
// does not try again: a failed commit is the caller's to report and undo.
int dos_commit(int handle);
// Cuts an open file back to `length` bytes: 0 or -1.
int dos_truncate(int handle, std::int64_t length);

long dos_read(int handle, void* buffer, unsigned long count);  // bytes read, or -1
// Writes all `count` bytes: `count`, or -1 (also when only part was written).
long dos_write(int handle, const void* buffer, unsigned long count);
// Reads at an offset without moving the position: bytes read, or -1.
long dos_read_at(int handle, std::int64_t offset, void* buffer, unsigned long count);
int dos_seek(int handle, std::int64_t offset);  // from the start; 0 or -1
int dos_close(int handle);                      // 0 or -1
std::int64_t dos_file_length(int handle);       // or -1
// The last-write date and time words of an open file (UTC): 0 or -1.
int dos_get_file_time(int handle, std::uint16_t& date, std::uint16_t& time);

// The identity of an open file (file_identity.h). A data file written in a
// batch is identified, until it is durable, as the batch has made it.
int dos_file_identity(int handle, file_identity& identity);
// Stamps an open file's last-write time with the exact time now. File systems
// keep times in coarse ticks; a stamp finer than the tick makes any later
// write by another program change the time, so that it is always seen.
int dos_mark_modified(int handle);

}  // namespace platform
