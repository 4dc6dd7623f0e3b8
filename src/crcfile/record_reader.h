// Reads the CRC data file record by record through a large block, giving
// exactly what one 117-byte read per record gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "crcfile/record.h"

namespace crcfile {

// A block of whole slots, as the data file is read.
using slot_block = std::array<char, record_length * 560>;

struct record_reader {
    int handle = -1;
    slot_block block;
    std::size_t filled = 0, at = 0;
    bool ended = false;
    bool failed = false;  // a read failed: every later record fails too
};

void start_reading(record_reader& reader, int handle);
// Copies the next record's bytes into `into` (as a read would: a short last
// record leaves the rest of `into` as it was). Returns the bytes copied,
// 0 at the end of the file, or -1 when a read failed.
long next_record(record_reader& reader, char* into);
// Passes over the deleted records that come next, block by block, without
// handing them out one by one: a file of millions of free slots costs its
// reads and nothing more. The last one passed over is copied into `into`,
// as reading them in turn would have left it. Returns the bytes passed over
// (whole records); a read that fails here is told by the next next_record.
std::int64_t skip_deleted_records(record_reader& reader, char* into);

// How many slots of the data file open as `handle` a whole run would check
// (live records and damage, a short tail included), read from its start
// through `block` without moving its position; -1 when a read failed.
std::int64_t count_checked_slots(int handle, slot_block& block);

}  // namespace crcfile
