/*
 * Keeps an open-addressing hash table of the names met, with linear probing. An entry holds a hash
 * and a slot but not the name, so a matching hash is confirmed by reading the earlier record back;
 * the handle must therefore be of the file whose offsets were stored. Only meet adds or marks
 * entries, while look_up and maybe_repeated follow the same probe path and change nothing.
 */
#include "batch/names_seen.h"

#include <cstring>

#include "crcfile/record.h"
#include "dosfs/dos_io.h"

namespace batch {
namespace {

constexpr std::uint64_t slot_bits = 0x7fffffffu, told_bit = 0x80000000u;

// Hashes the whole fixed-length field, the same bytes still_names compares. The unsigned cast
// keeps characters above 0x7f from being sign-extended into the upper bits.
std::uint32_t hash_of(const char* name_field) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (int i = 0; i < crcfile::name_span.length; ++i) {
        h ^= static_cast<unsigned char>(name_field[i]);
        h *= 16777619u;
    }
    return h;
}

}  // namespace

void names_seen::clear() {
    table_.clear();
    used_ = 0;
}

void names_seen::grow() {
    std::vector<std::uint64_t> old;
    old.swap(table_);
    // The size stays a power of two (1024, 2048, ...), which lets size - 1 serve as the probe
    // mask.
    table_.assign(old.empty() ? 1024 : old.size() * 2, 0);
    const std::size_t mask = table_.size() - 1;
    for (const std::uint64_t e : old) {
        if (e == 0) continue;
        // The stored hash is enough to place an entry again, so growing reads nothing from the
        // file.
        std::size_t i = (e >> 32) & mask;
        while (table_[i] != 0) i = (i + 1) & mask;
        table_[i] = e;
    }
}

namespace {

// Whether the entry's first record still is a live record of the name.
bool still_names(int handle, std::uint64_t entry, const char* record) {
    crcfile::crc_record earlier{};
    const auto at = static_cast<std::int64_t>((entry & slot_bits) - 1) * crcfile::record_length;
    return platform::dos_read_at(handle, at, earlier.data(), crcfile::record_length) ==
               crcfile::record_length &&
           crcfile::content_of_slot(earlier.data()) == crcfile::slot_content::live &&
           std::memcmp(earlier.data() + crcfile::name_span.offset,
                       record + crcfile::name_span.offset, crcfile::name_span.length) == 0;
}

}  // namespace

names_seen::meeting names_seen::meet(int handle, const char* record, std::int64_t offset,
                                     bool told) {
    const std::int64_t slot = offset / crcfile::record_length;
    // A file beyond the slots an entry holds (250 GB) is not looked at.
    if (slot >= static_cast<std::int64_t>(slot_bits)) return meeting::first;
    // Growing comes before probing and keeps at least half the table free, so each probe loop
    // reaches a free entry and ends. At 1024 the 513th name doubles it: 2 * 513 > 1024.
    if (2 * (used_ + 1) > table_.size()) grow();
    const std::uint32_t hash = hash_of(record + crcfile::name_span.offset);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        std::uint64_t& e = table_[i];
        if (e == 0) {
            // With hash 0x12345678, slot 4 and told set, the entry is 0x1234567880000005. Storing
            // slot + 1 keeps slot 0 with a zero hash from looking free.
            e = (static_cast<std::uint64_t>(hash) << 32) | static_cast<std::uint64_t>(slot + 1) |
                (told ? told_bit : 0);
            ++used_;
            return meeting::first;
        }
        // The file is read only once the hash agrees. The record's own slot is passed over, so
        // that it is not taken for a repeat of itself.
        if ((e >> 32) != hash || (e & slot_bits) == static_cast<std::uint64_t>(slot + 1) ||
            !still_names(handle, e, record))
            continue;
        if ((e & told_bit) != 0) return meeting::again;
        // Live records of one name at slots 0, 3 and 7 are met as first, second and again.
        e |= told_bit;
        return meeting::second;
    }
}

names_seen::known names_seen::look_up(int handle, const char* record) const {
    // An empty table has no valid mask: size - 1 would wrap round.
    if (table_.empty()) return {};
    const std::uint32_t hash = hash_of(record + crcfile::name_span.offset);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = hash & mask; table_[i] != 0; i = (i + 1) & mask) {
        const std::uint64_t e = table_[i];
        if ((e >> 32) != hash || !still_names(handle, e, record)) continue;
        return {.met = true,
                .first = static_cast<std::int64_t>((e & slot_bits) - 1) * crcfile::record_length,
                .repeated = (e & told_bit) != 0};
    }
    return {};
}

bool names_seen::maybe_repeated(const char* record) const {
    if (table_.empty()) return false;
    const std::uint32_t hash = hash_of(record + crcfile::name_span.offset);
    const std::size_t mask = table_.size() - 1;
    // The search goes on past an unmarked entry of the same hash, since another name sharing that
    // hash may be the marked one.
    for (std::size_t i = hash & mask; table_[i] != 0; i = (i + 1) & mask)
        if ((table_[i] >> 32) == hash && (table_[i] & told_bit) != 0) return true;
    return false;
}

}  // namespace batch
