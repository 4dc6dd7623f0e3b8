// The start-up check that the program file is the one that was built.
#pragma once

#include <array>
#include <cstdint>

namespace driver {

// The trailer that the build appends to the program file: the checksums and
// the length of everything before it.
struct self_check_trailer {
    std::array<char, 8> magic;
    std::uint16_t crc1, crc2;
    std::uint32_t reserved;
    std::uint64_t length;
};
static_assert(sizeof(self_check_trailer) == 24);
constexpr std::array<char, 8> self_check_magic = {'S', 'W', 'C', 'H', 'E', 'C', 'K', '1'};

enum class self_check_result { sound, altered, unverifiable };
// Checks an open program file.
self_check_result check_program_file(int handle);
// Checks the running program; shows a warning box when it fails.
void verify_own_executable();

}  // namespace driver
