// The mark a data file carries once it has had a companion: a slot that
// names the companion it goes with by the companion's identity (16 random
// bytes its header holds too). Readers of the record format take the slot as
// free, since its first byte is no "Y"; this program never writes over it, so
// a data file without its companion, or with another data file's, says so.
#pragma once

#include <array>
#include <cstdint>

namespace crcfile {

using companion_identity = std::array<std::uint8_t, 16>;

// The 117 bytes of the mark: "#SUMWATCH COMPANION ", the identity as 32
// lower-case hexadecimal digits, spaces, and CR LF.
void build_companion_mark(const companion_identity& identity, char* slot);
// True when the slot is a mark, with the identity it names.
bool read_companion_mark(const char* slot, companion_identity& identity);
// A new identity, from the system's random source: false when it gave none.
bool new_companion_identity(companion_identity& identity);

}  // namespace crcfile
