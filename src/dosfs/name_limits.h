// How long the DOS names the system keeps may be.
#pragma once

namespace platform {

// A file name or mask as the user types it, and as a record's name field
// holds it.
constexpr int longest_file_name = 64;
// The longest DOS name a record can be given: a longer name than the field
// holds is kept whole in the record's companion entry, which has room for
// this many bytes. Past it a path is named on a line, never recorded.
constexpr int longest_recorded_name = 440;
// The CRC data file's name as given at start-up.
constexpr int longest_data_file_name = 80;

}  // namespace platform
