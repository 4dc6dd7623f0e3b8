// Reads the CRC data file record by record through a large block, giving
// exactly what one 117-byte read per record gives.
#pragma once

#include <array>
#include <cstddef>

#include "crcfile/record.h"

namespace crcfile {

struct record_reader {
    int handle = -1;
    std::array<char, record_length * 560> block;
    std::size_t filled = 0, at = 0;
    bool ended = false;
};

void start_reading(record_reader& reader, int handle);
// Copies the next record's bytes into `into` (as a read would: a short last
// record leaves the rest of `into` as it was). Returns the bytes copied,
// 0 at the end of the file, or -1 when a read failed.
long next_record(record_reader& reader, char* into);

}  // namespace crcfile
