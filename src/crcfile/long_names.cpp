#include "crcfile/long_names.h"

#include <algorithm>
#include <cstring>

#include "checksum/sha256.h"
#include "crcfile/companion_entry.h"
#include "crcfile/companion_file.h"

namespace crcfile {
namespace {

static_assert(entry_long_name_room == platform::longest_recorded_name,
              "an entry holds every name a record can be given");

long_key_digest_hook digest_hook = nullptr;

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

void key_digest(const char* upper_name, std::size_t length, int variant, std::uint8_t* eight) {
    if (digest_hook != nullptr && digest_hook(upper_name, variant, eight)) return;
    std::array<char, platform::longest_recorded_name + 2> bytes{};
    const std::size_t n = std::min(length, bytes.size() - 1);
    std::memcpy(bytes.data(), upper_name, n);
    // Variant 0 is the digest of the name alone; a later one has its number after it.
    std::size_t hashed = n;
    if (variant > 0) bytes[hashed++] = static_cast<char>(variant);
    const checksum::sha256_digest d = checksum::sha256_of(bytes.data(), hashed);
    std::memcpy(eight, d.data(), 8);
}

}  // namespace

bool is_long_name(const char* name) {
    return std::strlen(name) > static_cast<std::size_t>(record_name_length);
}

void make_long_key(const char* name, int variant, long_key& key) {
    std::array<char, platform::longest_recorded_name + 1> upper_name{};
    std::size_t length = 0;
    for (; name[length] != '\0' && length + 1 < upper_name.size(); ++length)
        upper_name[length] = upper(name[length]);
    std::memcpy(key.data(), upper_name.data(), long_key_prefix);
    key[long_key_prefix] = '~';
    std::uint8_t eight[8];
    key_digest(upper_name.data(), length, variant, eight);
    for (int i = 0; i < 8; ++i) {
        key[long_key_prefix + 1 + 2 * i] = static_cast<char>('a' + (eight[i] >> 4));
        key[long_key_prefix + 2 + 2 * i] = static_cast<char>('a' + (eight[i] & 15));
    }
}

bool is_long_key(const char* field) {
    if (field[long_key_prefix] != '~') return false;
    for (int i = long_key_prefix + 1; i < record_name_length; ++i)
        if (field[i] < 'a' || field[i] > 'p') return false;
    return true;
}

bool key_is_of(const char* field, const char* name) {
    if (!is_long_key(field) || !is_long_name(name)) return false;
    long_key key;
    for (int variant = 0; variant < long_key_variants; ++variant) {
        make_long_key(name, variant, key);
        if (std::memcmp(key.data(), field, key.size()) == 0) return true;
    }
    return false;
}

name_found whole_name_of_record(int companion, std::int64_t offset, const char* record,
                                record_name& name) {
    name_of_record(record, name);
    const char* field = record + name_span.offset;
    if (!is_long_key(field)) return name_found::whole;
    // The name is taken from an entry written for this key, whether or not
    // the rest of the entry still matches the record: a record rewritten
    // by a crash before its entry keeps its name and loses its strong check.
    companion_entry entry{};
    if (!read_any_entry(companion, offset, entry) ||
        std::memcmp(entry.record_name.data(), field, record_name_length) != 0 ||
        entry.long_name_length <= record_name_length ||
        entry.long_name_length > entry_long_name_room)
        return name_found::lost;
    record_name whole{};
    whole.fill('\0');
    std::memcpy(whole.data(), entry.long_name.data(), entry.long_name_length);
    // A name that does not give the key is not the name the key was made of.
    if (std::strlen(whole.data()) != entry.long_name_length || !key_is_of(field, whole.data()))
        return name_found::lost;
    name = whole;
    return name_found::entry;
}

void set_long_key_digest_hook(long_key_digest_hook hook) {
    digest_hook = hook;
}

}  // namespace crcfile
