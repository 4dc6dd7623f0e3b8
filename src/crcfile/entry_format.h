// The versions of a companion entry's bytes: for each, where every field
// stands, how many bytes it takes and how its value is put there and taken
// back. One table a version; encoding and decoding walk it. Every version
// this program has ever written is read; the one it writes is
// written_entry_version. doc/companion.md gives the bytes and how a later
// version grows the entry.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "crcfile/companion_entry.h"

namespace crcfile {

// How one field's value is put into its bytes and taken back out of them.
// `room` is what the value can hold (in bytes), which a field's length may
// not exceed; `bit` codings share their byte with the other flags.
struct field_coding {
    void (*put)(const companion_entry& entry, std::uint8_t* to, int length);
    void (*get)(const std::uint8_t* from, int length, companion_entry& entry);
    int room;
    bool bit;
};

struct entry_field {
    int at;
    int length;
    const char* what;
    field_coding coding;
};

// One version of the format. Its bytes run from 0 to `length`; a version
// that extends an older one begins with that version's bytes, whole, so
// that a reader of the older version reads them as they are, and adds its
// own from `magic_at` on. The SHA-256 at `self_digest_at` covers every byte
// before it, the older version's too: an entry torn by a crash, changed by
// hand, or whose older part was written over alone, is not of this version.
struct entry_version {
    std::uint8_t number;
    std::array<char, 8> magic;
    int magic_at;
    int length;
    int self_digest_at;
    std::uint8_t extends;  // 0: none
    std::span<const entry_field> fields;
};

// Every version this program reads, oldest first.
std::span<const entry_version> entry_versions();
constexpr std::uint8_t written_entry_version = 2;
// nullptr when no such version is known among `known`.
const entry_version* find_entry_version(std::span<const entry_version> known, std::uint8_t number);

// Puts the entry's fields, as version `version` of `known` lays them out,
// into bytes [0, that version's length) of `bytes`; false when the version
// is unknown or `bytes` too short.
bool encode_entry_as(std::span<const entry_version> known, std::uint8_t version,
                     const companion_entry& entry, std::span<std::uint8_t> bytes);
// The newest version of `known` whose bytes hold (magic and digest, and
// those of every version it extends), decoded; nullptr (and an empty
// entry) when none does: never written, torn, or of a version unknown here.
const entry_version* decode_known_entry(std::span<const entry_version> known,
                                        std::span<const std::uint8_t> bytes,
                                        companion_entry& entry);

// How fields are laid out: integers little-endian, in the low `length`
// bytes of their value; digests and names byte for byte; a text up to its
// first zero byte; a text whose length another field holds; one bit of a
// flags byte. Decoding starts from an empty entry.
namespace coding {

template <typename value>
std::uint64_t as_bits(value v) {
    if constexpr (std::is_enum_v<value>) {
        return static_cast<std::underlying_type_t<value>>(v);
    } else {
        return static_cast<std::make_unsigned_t<value>>(v);
    }
}

template <typename value>
value from_bits(std::uint64_t bits) {
    if constexpr (std::is_enum_v<value>) {
        return static_cast<value>(static_cast<std::underlying_type_t<value>>(bits));
    } else {
        return static_cast<value>(static_cast<std::make_unsigned_t<value>>(bits));
    }
}

template <auto member>
using value_of = std::remove_cvref_t<decltype(std::declval<companion_entry>().*member)>;

template <auto member>
void put_integer(const companion_entry& entry, std::uint8_t* to, int length) {
    const std::uint64_t bits = as_bits(entry.*member);
    for (int i = 0; i < length; ++i) to[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}
template <auto member>
void get_integer(const std::uint8_t* from, int length, companion_entry& entry) {
    std::uint64_t bits = 0;
    for (int i = length - 1; i >= 0; --i) bits = (bits << 8) | from[i];
    entry.*member = from_bits<value_of<member>>(bits);
}

template <auto member>
void put_bytes(const companion_entry& entry, std::uint8_t* to, int length) {
    std::memcpy(to, (entry.*member).data(), static_cast<std::size_t>(length));
}
template <auto member>
void get_bytes(const std::uint8_t* from, int length, companion_entry& entry) {
    std::memcpy((entry.*member).data(), from, static_cast<std::size_t>(length));
}

template <auto member>
void put_text(const companion_entry& entry, std::uint8_t* to, int length) {
    const char* text = (entry.*member).data();
    std::memcpy(to, text, strnlen(text, static_cast<std::size_t>(length)));
}

template <auto member, auto length_member>
void put_counted(const companion_entry& entry, std::uint8_t* to, int length) {
    std::memcpy(to, (entry.*member).data(),
                std::min<std::size_t>(entry.*length_member, static_cast<std::size_t>(length)));
}

template <auto member, int bit>
void put_bit(const companion_entry& entry, std::uint8_t* to, int) {
    if (entry.*member) *to = static_cast<std::uint8_t>(*to | (1u << bit));
}
template <auto member, int bit>
void get_bit(const std::uint8_t* from, int, companion_entry& entry) {
    entry.*member = ((*from >> bit) & 1u) != 0;
}

}  // namespace coding

template <auto member>
constexpr field_coding little_endian{coding::put_integer<member>, coding::get_integer<member>,
                                     sizeof(coding::value_of<member>), false};
template <auto member>
constexpr field_coding byte_for_byte{coding::put_bytes<member>, coding::get_bytes<member>,
                                     sizeof(coding::value_of<member>), false};
// The value keeps a zero byte after the text, so its room is one short.
template <auto member>
constexpr field_coding text_to_first_zero{coding::put_text<member>, coding::get_bytes<member>,
                                          sizeof(coding::value_of<member>) - 1, false};
template <auto member, auto length_member>
constexpr field_coding counted_text{coding::put_counted<member, length_member>,
                                    coding::get_bytes<member>, sizeof(coding::value_of<member>),
                                    false};
template <auto member, int bit>
constexpr field_coding one_flag{coding::put_bit<member, bit>, coding::get_bit<member, bit>, 1,
                                true};

}  // namespace crcfile
