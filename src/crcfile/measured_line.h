// The line and the companion entry of a file just measured, shared by
// recording (A, M, N), testing (T, Q) and checking one file (F); each keeps
// its own messages.
#pragma once

#include <cstdint>

#include "checksum/checksums.h"
#include "checksum/sha256.h"
#include "crcfile/companion_entry.h"
#include "crcfile/record.h"
#include "dosfs/file_meta.h"

namespace crcfile {

// What measuring a file gave, in turn or ahead on a worker.
struct measured_file {
    checksum::crc_set values{};
    // The file, still open: its date and time are asked of it when the line
    // is built. -1: measured on a worker, which took them when it opened it.
    int handle = -1;
    std::uint16_t date = 0, time = 0;
    checksum::sha256_digest digest{};
    platform::file_meta meta{};  // what its descriptor told when it was opened
};

// Builds the line the file has now and, given `entry`, its companion
// entry, bound to that line: the one builder of both, for every command
// and whether the file was measured in turn or ahead. The line's date and
// time are the handle's (or, measured on a worker, the words taken when it
// was opened); a date that cannot be read (after its message) is
// 00/00/0000 00:00:00, which no real file has, so the change is reported
// instead of hidden. `key_of`: the stored record of a long name,
// whose key the line takes in its name field as the record holds it
// (nullptr: the name is its own). False when the descriptor told nothing
// (`meta.known` unset): there is no entry to record, and the one built
// knows only the digest, its type none, so that it differs from any stored
// entry instead of matching one by chance.
bool build_measured(const char* name, const measured_file& file, const char* key_of,
                    crc_record& line, companion_entry* entry);

}  // namespace crcfile
