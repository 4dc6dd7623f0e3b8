// Giving one file a current CRC record, and the existence test.
#pragma once

#include "crcfile/companion_file.h"
#include "crcfile/data_file.h"
#include "crcfile/record.h"

namespace crcfile {

// A file's line as it was measured a moment ago, with the companion entry
// that goes with it when its descriptor could be looked at.
struct measured_record {
    crc_record line{};
    bool has_entry = false;
    pending_entry entry{};
};

// 0, or the nonzero DOS error after "File: %s  Could not be found."
int check_file_exists(const char* name, unsigned& attributes);
// 0 added, 1 updated, -1 error, crc_open_failed when the data file cannot be
// opened for the write, checksum::measuring_stopped when a stop request came
// while the file was measured (nothing shown, nothing written). `measured`, when given, is the
// file's line and entry as they were measured a moment ago, used instead of measuring it now.
int record_file(data_file& file, const char* name, const measured_record* measured = nullptr);

}  // namespace crcfile
