// The line of a file just measured, shared by recording (A, M, N), testing
// (T, Q) and checking one file (F); each keeps its own messages.
#pragma once

#include "checksum/checksums.h"
#include "crcfile/record.h"

namespace crcfile {

// Builds into `line` the record the open file has now: its date and time
// taken from the handle and the values measured. A date that cannot be read
// (after its message) is 00/00/0000 00:00:00, which no real file has, so the
// change is reported instead of hidden.
void build_measured_line(int handle, const char* name, const checksum::crc_set& values,
                         crc_record& line);

// The same from the date and time words taken when the file was opened.
void build_measured_line(const char* name, const checksum::crc_set& values, std::uint16_t date,
                         std::uint16_t time, crc_record& line);

}  // namespace crcfile
