// The seal of a companion entry: an HMAC-SHA256, with the user's key, over
// the entry and its record's 117 bytes, so that whoever can write both files
// but lacks the key cannot make a changed file pass. The key is read from a
// file (SUMWATCH_KEY, or --key FILE) of mode 0600 holding 64 hexadecimal
// digits, as `openssl rand -hex 32` writes them; it is kept in memory only,
// and never shown, logged or stored.
#pragma once

#include <array>
#include <cstddef>

#include "crcfile/companion_entry.h"

namespace crcfile {

// Loads the key from the host file `path`: true, or false with the reason in
// `why` (which names the file, never what it holds).
bool load_seal_key(const char* path, std::array<char, 512>& why);
bool seal_key_loaded();
// Forgets the key, its bytes wiped (tests, and the end of a run).
void forget_seal_key();
// Forgets the key when the run that may load it ends, however it returns.
struct seal_key_wiped_at_end {
    seal_key_wiped_at_end() = default;
    ~seal_key_wiped_at_end() { forget_seal_key(); }
    seal_key_wiped_at_end(const seal_key_wiped_at_end&) = delete;
    seal_key_wiped_at_end& operator=(const seal_key_wiped_at_end&) = delete;
};

// Seals the entry with the key when one is loaded; leaves it unsealed else.
void seal_entry(companion_entry& entry, const char* record);
// True when the entry is sealed and its seal is the key's for it and `record`.
bool seal_holds(const companion_entry& entry, const char* record);
// The HMAC-SHA256 of `length` bytes with the key: false when none is loaded.
bool keyed_digest(const void* bytes, std::size_t length, checksum::sha256_digest& mac);

}  // namespace crcfile
