// The set of sealed records, so that with the key a record removed, added or
// emptied by anything but a run that holds the key is seen: the companion's
// header keeps how many entries are sealed and the sum (modulo 2^256) of one
// keyed digest a member, HMAC(key, "SUMWATCH SLOT", slot offset, the
// SHA-256 of the record's bytes), sealed with the key over the companion's
// identity. Each member's digest needs the key, so no one without it can
// make a sum that stands for another set; a run that holds the key adds and
// takes away members as it writes and clears entries. doc/companion.md gives
// the bytes.
#pragma once

#include <array>
#include <cstdint>

#include "checksum/sha256.h"
#include "crcfile/companion_mark.h"

namespace crcfile {

struct record_set {
    std::uint64_t count = 0;
    checksum::sha256_digest sum{};  // little-endian
    bool operator==(const record_set&) const = default;
};

// Where the header keeps the set, and its length there.
constexpr int record_set_at = 48;
constexpr int record_set_length = 8 + 32 + 32;

// Adds or takes away the member of the slot at `record_offset` whose record
// has the digest `record_digest`: false when no key is loaded.
bool add_member(record_set& set, std::int64_t record_offset,
                const checksum::sha256_digest& record_digest);
bool remove_member(record_set& set, std::int64_t record_offset,
                   const checksum::sha256_digest& record_digest);

using record_set_bytes = std::array<std::uint8_t, record_set_length>;
// The set and its seal, for the header.
void encode_record_set(const record_set& set, const companion_identity& identity,
                       record_set_bytes& bytes);
// The set the header holds: true when its seal is the key's. A header that
// holds no set (all zeros) holds the empty one, unsealed.
bool decode_record_set(const record_set_bytes& bytes, const companion_identity& identity,
                       record_set& set);

}  // namespace crcfile
