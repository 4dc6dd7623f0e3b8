// The CRC data file the program uses when none is named: the root of the
// current drive.
#pragma once

namespace crcfile {

constexpr const char default_crc_data_path[] = "\\CRC.DAT";

}  // namespace crcfile
