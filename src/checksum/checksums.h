// Measuring an open file: size, CRC1 to CRC3, the quick checksum, and its
// last-write date and time.
#pragma once

#include <cstdint>

#include "checksum/file_fold.h"

namespace checksum {

// Rotates right by one bit, then XORs the byte in.
constexpr std::uint16_t rotxor16(std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>(((crc >> 1) | (crc << 15)) ^ byte);
}

// What compute_file_crcs gives when a stop request (Escape, or a request to
// end the program) came while the file was read: nothing was measured.
constexpr int measuring_stopped = -2;

// Reads the open file from its position to its end through one file_fold;
// its holes are folded, never read. 0, -1 when a read fails, or
// measuring_stopped. Given `digest`, the same one pass takes the SHA-256 of
// the content into it too (-1 when that fails).
int compute_file_crcs(int handle, crc_set& values, sha256_digest* digest = nullptr);
// Reads at most the first block once; stores the quick checksum in the CRC3
// place and the size, and leaves the CRC1 and CRC2 places as they are.
int compute_quick_crc(int handle, crc_set& values);
// 0, or -1 after "Error obtaining file date and time." (out-parameters unset).
int get_file_date_time(int handle, std::int16_t& day, std::int16_t& month, std::int16_t& year,
                       std::int16_t& hour, std::int16_t& minute, std::int16_t& second);

// The day, month, year, hour, minute and second of DOS date and time words.
void unpack_date_time(std::uint16_t date, std::uint16_t time, std::int16_t& day,
                      std::int16_t& month, std::int16_t& year, std::int16_t& hour,
                      std::int16_t& minute, std::int16_t& second);

}  // namespace checksum
