// Records of names longer than the record's 64-character name field. Such a
// record's name field holds a key: the first 47 characters of the name, `~`,
// and 16 letters a-p, the first 8 bytes of the SHA-256 of the whole name
// (each half byte as a letter, a for 0 to p for 15). The whole name is in the
// record's companion entry. The letters are lower case, so a key is never a
// name that was typed or walked (those are upper case), and a key without its
// entry is still known to be one. Should two names give one key, the later
// one takes the next variant: the digest of the name followed by the
// variant's number as one byte.
#pragma once

#include <array>
#include <cstdint>

#include "crcfile/record.h"

namespace crcfile {

constexpr int long_key_prefix = 47;
constexpr int long_key_digest_letters = 16;
static_assert(long_key_prefix + 1 + long_key_digest_letters == record_name_length);
// How many keys one name may try before it cannot be recorded.
constexpr int long_key_variants = 8;

using long_key = std::array<char, record_name_length>;

// True when the name is longer than a record's name field.
bool is_long_name(const char* name);
// The key of variant `variant` (0 first) of a name, upper-cased as a record key is.
void make_long_key(const char* name, int variant, long_key& key);
// True when a record's name field (its 64 bytes) is a key.
bool is_long_key(const char* field);
// True when the name field is one of the name's keys.
bool key_is_of(const char* field, const char* name);

// How a stored record's whole name was found.
enum class name_found : std::uint8_t {
    whole,  // the name field is the name
    entry,  // a key, whose whole name the companion entry gave
    lost,   // a key whose entry is missing, damaged, or names another key
};
// The name of the record `record` at `offset` of the data file, from its
// name field or, for a key, from its companion entry (`companion` open for
// reading, -1 for none); on `lost`, `name` holds the key.
name_found whole_name_of_record(int companion, std::int64_t offset, const char* record,
                                record_name& name);

// Test hook: gives the 8 bytes of a key's digest in place of the SHA-256
// (true), so that tests can make two names share a key.
using long_key_digest_hook = bool (*)(const char* name, int variant, std::uint8_t* eight_bytes);
void set_long_key_digest_hook(long_key_digest_hook hook);

}  // namespace crcfile
