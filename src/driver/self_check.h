// The start-up check that the program is the one that was built.
//
// The build stores, inside the program's own read-only data, the checksums
// of what runs: the segments that are loaded and never written (code and
// read-only data), with the ELF header (which stripping rewrites) and the
// stamp itself read as zeros. Stripping, in all its common forms, leaves
// those bytes as they are; any change to code or read-only data is seen.
#pragma once

#include <array>
#include <cstdint>

namespace driver {

struct self_check_stamp {
    std::array<char, 16> magic;
    std::uint16_t crc1, crc2;
    std::uint32_t stamped;  // 1 once the build has stamped it
    std::uint64_t covered;  // the bytes the checksums cover
};
static_assert(sizeof(self_check_stamp) == 32);

// What a program file measures: the checksums of its covered bytes and
// where its stamp stands.
struct program_measure {
    std::uint16_t crc1 = 0, crc2 = 0;
    std::uint64_t covered = 0;
    std::int64_t stamp_offset = -1;
    self_check_stamp stamp{};
};
// Measures an open program file whose stamp begins with `magic`: 0, or -1
// when it is no 64-bit ELF program, has no stamp or cannot be read.
int measure_program_file(int handle, const std::array<char, 16>& magic, program_measure& out);

enum class self_check_result { sound, altered, unverifiable };
// Checks an open program file against the stamp it holds.
self_check_result check_program_file(int handle);
// Checks the running program's own file.
self_check_result check_own_executable();
// The warning a verdict gives the user, or nullptr for a sound program.
const char* self_check_warning(self_check_result result);
// Checks the running program; shows a warning box when it fails.
void verify_own_executable();

}  // namespace driver
