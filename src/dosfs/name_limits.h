// How long the DOS names the system keeps may be.
#pragma once

namespace platform {

// A file name or mask as the user types it, and as a record's name field
// holds it.
constexpr int longest_file_name = 64;
// The CRC data file's name as given at start-up.
constexpr int longest_data_file_name = 80;

}  // namespace platform
