/*
 * Keeps a count and a sum over a collection of records, and turns the pair into sealed header
 * bytes and back. A record's offset and digest are hashed with the key into a member value, which
 * is added to or subtracted from the sum, so changes may come in any order without reading the
 * other records again. The seal is another keyed digest, over identity, count and sum.
 */
#include "crcfile/record_set.h"

#include <openssl/crypto.h>

#include <cstring>

#include "crcfile/companion_seal.h"

namespace crcfile {
namespace {

// The two tags keep the input of a member digest apart from that of a seal under the same key.
// sizeof counts the terminating zero, so it is hashed too.
constexpr char slot_tag[] = "SUMWATCH SLOT";
constexpr char set_tag[] = "SUMWATCH SET";

bool member_digest(std::int64_t record_offset, const checksum::sha256_digest& record_digest,
                   checksum::sha256_digest& member) {
    std::array<std::uint8_t, sizeof slot_tag + 8 + 32> covered{};
    std::memcpy(covered.data(), slot_tag, sizeof slot_tag);
    // Lowest byte first whatever the host's byte order: offset 351 (0x15F) gives 5F 01 and six
    // zeros.
    for (int i = 0; i < 8; ++i)
        covered[sizeof slot_tag + i] =
            static_cast<std::uint8_t>(static_cast<std::uint64_t>(record_offset) >> (8 * i));
    std::memcpy(covered.data() + sizeof slot_tag + 8, record_digest.data(), record_digest.size());
    return keyed_digest(covered.data(), covered.size(), member);
}

// sum += member or sum -= member, modulo 2^256, little-endian.
void add_to(checksum::sha256_digest& sum, const checksum::sha256_digest& member, bool subtract) {
    // Subtracting adds the complement plus one, the one entering as the first carry: for a single
    // byte, 5 - 3 is 5 + 252 + 1 = 258, leaving 2 and carrying 1. The carry out of the last byte
    // is dropped, which gives the modulo.
    unsigned carry = subtract ? 1 : 0;
    for (std::size_t i = 0; i < sum.size(); ++i) {
        const unsigned term = subtract ? static_cast<std::uint8_t>(~member[i]) : member[i];
        const unsigned total = sum[i] + term + carry;
        sum[i] = static_cast<std::uint8_t>(total);
        carry = total >> 8;
    }
}

// Used for both the header and the seal's input, so the bytes sealed are laid out as the bytes
// stored.
void set_body(const record_set& set, std::uint8_t* body) {
    for (int i = 0; i < 8; ++i) body[i] = static_cast<std::uint8_t>(set.count >> (8 * i));
    std::memcpy(body + 8, set.sum.data(), set.sum.size());
}

bool seal_of(const record_set& set, const companion_identity& identity,
             checksum::sha256_digest& seal) {
    std::array<std::uint8_t, sizeof set_tag + 16 + 8 + 32> covered{};
    std::memcpy(covered.data(), set_tag, sizeof set_tag);
    std::memcpy(covered.data() + sizeof set_tag, identity.data(), identity.size());
    set_body(set, covered.data() + sizeof set_tag + identity.size());
    return keyed_digest(covered.data(), covered.size(), seal);
}

bool change_member(record_set& set, std::int64_t record_offset,
                   const checksum::sha256_digest& record_digest, bool remove) {
    checksum::sha256_digest member{};
    // Computed before anything changes: on failure the sum and count stay as they were and still
    // match.
    if (!member_digest(record_offset, record_digest, member)) return false;
    add_to(set.sum, member, remove);
    set.count = remove ? set.count - 1 : set.count + 1;
    return true;
}

}  // namespace

bool add_member(record_set& set, std::int64_t record_offset,
                const checksum::sha256_digest& record_digest) {
    return change_member(set, record_offset, record_digest, false);
}

bool remove_member(record_set& set, std::int64_t record_offset,
                   const checksum::sha256_digest& record_digest) {
    return change_member(set, record_offset, record_digest, true);
}

void encode_record_set(const record_set& set, const companion_identity& identity,
                       record_set_bytes& bytes) {
    bytes.fill(0);
    set_body(set, bytes.data());
    checksum::sha256_digest seal{};
    seal_of(set, identity, seal);
    std::memcpy(bytes.data() + 40, seal.data(), seal.size());
}

bool decode_record_set(const record_set_bytes& bytes, const companion_identity& identity,
                       record_set& set) {
    // The set is filled in even when the seal does not hold, so the result must be looked at
    // before the set is relied on.
    set = {};
    for (int i = 0; i < 8; ++i) set.count |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    std::memcpy(set.sum.data(), bytes.data() + 8, set.sum.size());
    checksum::sha256_digest expected{};
    return seal_of(set, identity, expected) &&
           CRYPTO_memcmp(expected.data(), bytes.data() + 40, expected.size()) == 0;
}

}  // namespace crcfile
