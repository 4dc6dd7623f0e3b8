// The line and the companion entry of a file just measured, shared by
// recording (A, M, N), testing (T, Q) and checking one file (F); each keeps
// its own messages.
#pragma once

#include "checksum/checksums.h"
#include "checksum/sha256.h"
#include "crcfile/companion_entry.h"
#include "crcfile/record.h"
#include "dosfs/file_meta.h"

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

// The line of a long name's file as its record has it: the key the stored
// record `stored` holds in its name field, and CRC4 over it.
void put_record_key(const char* stored, crc_record& line);

// The companion entry of a file measured now, bound to the line `line`
// (nullptr: unbound, to be compared with a stored one). False when its
// descriptor told nothing (`meta.known` unset): the entry then knows only
// the digest, its type none, so that it differs from any stored entry
// instead of matching one by chance, and there is none to record.
bool build_measured_entry(const checksum::sha256_digest& digest, const platform::file_meta& meta,
                          const char* line, companion_entry& entry);

}  // namespace crcfile
