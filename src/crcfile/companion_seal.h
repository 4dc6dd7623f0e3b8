// The seal of a companion entry: an HMAC-SHA256, with the user's key, over
// the entry and its record's 117 bytes, so that whoever can write both files
// but lacks the key cannot make a changed file pass. The key is read from a
// file (SUMWATCH_KEY, or --key FILE) of mode 0600 holding 64 hexadecimal
// digits; it is kept in memory only, and never shown, logged or stored.
#pragma once

#include "crcfile/companion_entry.h"

namespace crcfile {

// Seals the entry with the key when one is loaded; leaves it unsealed else.
void seal_entry(companion_entry& entry, const char* record);

}  // namespace crcfile
