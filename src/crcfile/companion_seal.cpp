#include "crcfile/companion_seal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dosfs/key_file.h"
#include "dosfs/secret_memory.h"

namespace crcfile {
namespace {

// Meaningful only while `loaded` is true; during a load it can hold part of a key.
std::array<std::uint8_t, 32> key{};
bool loaded = false;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The seal of an entry as encoded (seal field and own digest aside) and its record.
checksum::sha256_digest seal_of(const companion_entry& entry, const char* record) {
    // The seal is cleared in a copy, so the input is the same whether the entry already carries
    // its seal (a check) or not yet (a sealing).
    companion_entry unsealed = entry;
    unsealed.seal.fill(0);
    entry_bytes bytes{};
    encode_entry(unsealed, bytes);
    std::array<std::uint8_t, sealed_entry_length + record_length + entry_long_name_room> covered{};
    std::memcpy(covered.data(), bytes.data(), sealed_entry_length);
    std::memcpy(covered.data() + sealed_entry_length, record, record_length);
    // A long name's whole name (its length is among the bytes above) is sealed with it.
    std::size_t covered_length = sealed_entry_length + record_length;
    // The whole fixed room is added, not just the name's own length; an entry without a long name
    // is covered by the first two parts alone.
    if (entry.long_name_length > 0) {
        std::memcpy(covered.data() + covered_length, bytes.data() + long_name_at,
                    entry_long_name_room);
        covered_length += entry_long_name_room;
    }
    checksum::sha256_digest mac{};
    unsigned length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), covered.data(), covered_length,
             mac.data(), &length) == nullptr ||
        length != mac.size())
        mac.fill(0);
    OPENSSL_cleanse(covered.data(), covered.size());
    return mac;
}

// The extension's seal: over version 1's part as it is written (its seal
// among it, its own digest aside), the record's 117 bytes, and version 2's
// part but for the extension's seal and its own digest. So an extension
// cannot be moved to another entry or record.
checksum::sha256_digest extension_seal_of(const companion_entry& entry, const char* record) {
    companion_entry unsealed = entry;
    unsealed.extension_seal.fill(0);
    entry_bytes bytes{};
    encode_entry(unsealed, bytes);
    constexpr std::size_t own_fields = extension_seal_at - extension_part_at;
    constexpr std::size_t host_part = version_2_digest_at - host_path_at;
    std::array<std::uint8_t, version_1_digest_at + record_length + own_fields + host_part>
        covered{};
    std::uint8_t* at = covered.data();
    at = std::copy_n(bytes.data(), version_1_digest_at, at);
    at = std::copy_n(reinterpret_cast<const std::uint8_t*>(record), record_length, at);
    at = std::copy_n(bytes.data() + extension_part_at, own_fields, at);
    std::copy_n(bytes.data() + host_path_at, host_part, at);
    checksum::sha256_digest mac{};
    unsigned length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), covered.data(), covered.size(),
             mac.data(), &length) == nullptr ||
        length != mac.size())
        mac.fill(0);
    OPENSSL_cleanse(covered.data(), covered.size());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return mac;
}

}  // namespace

bool load_seal_key(const char* path, std::array<char, 512>& why) {
    forget_seal_key();
    // Before a byte of it is read: no core dump may hold it.
    platform::begin_holding_secret();
    std::array<char, 160> text{};
    std::size_t length = 0;
    platform::key_file_problem problem = platform::key_file_problem::none;
    int error = 0;
    const bool read = platform::read_key_file(path, text, length, problem, error);
    // Only the reason is told, never a byte of what the file holds.
    if (!read) {
        switch (problem) {
            case platform::key_file_problem::open_to_others:
                std::snprintf(why.data(), why.size(),
                              "%s: the key file is mode %04o; it must be mode 0600 (its "
                              "owner's alone)",
                              path, static_cast<unsigned>(error));
                break;
            case platform::key_file_problem::symbolic_link:
                std::snprintf(why.data(), why.size(),
                              "%s: the key file is a symbolic link; give the key file itself",
                              path);
                break;
            case platform::key_file_problem::not_regular:
                std::snprintf(why.data(), why.size(), "%s: the key file is not a regular file",
                              path);
                break;
            case platform::key_file_problem::too_long:
                std::snprintf(why.data(), why.size(),
                              "%s: the key file must hold 64 hexadecimal digits", path);
                break;
            default:
                std::snprintf(why.data(), why.size(), "%s: %s", path, std::strerror(error));
                break;
        }
        forget_seal_key();
        return false;
    }
    // 64 hexadecimal digits, then at most white space (the line end).
    std::size_t digits = 0;
    bool sound = true;
    for (std::size_t i = 0; i < length && sound; ++i) {
        const char c = text[i];
        if (digits < 64 && hex_value(c) >= 0) {
            const int v = hex_value(c);
            key[digits / 2] =
                static_cast<std::uint8_t>(digits % 2 == 0 ? v << 4 : key[digits / 2] | v);
            ++digits;
        } else if (c != '\n' && c != '\r' && c != ' ' && c != '\t') {
            sound = false;
        } else if (digits > 0 && digits < 64) {
            sound = false;
        }
    }
    OPENSSL_cleanse(text.data(), text.size());
    if (!sound || digits != 64) {
        forget_seal_key();
        std::snprintf(why.data(), why.size(),
                      "%s: the key file must hold 64 hexadecimal digits (openssl rand -hex 32)",
                      path);
        return false;
    }
    loaded = true;
    return true;
}

bool seal_key_loaded() {
    return loaded;
}

void forget_seal_key() {
    OPENSSL_cleanse(key.data(), key.size());
    loaded = false;
    platform::end_holding_secret();
}

void seal_entry(companion_entry& entry, const char* record) {
    entry.seal.fill(0);
    entry.extension_seal.fill(0);
    entry.sealed = loaded;
    entry.extension_sealed = loaded;
    if (!loaded) return;
    // Version 1's seal first: the extension's covers it.
    entry.seal = seal_of(entry, record);
    entry.extension_seal = extension_seal_of(entry, record);
}

bool seal_holds(const companion_entry& entry, const char* record) {
    if (!loaded || !entry.sealed) return false;
    const checksum::sha256_digest expected = seal_of(entry, record);
    if (CRYPTO_memcmp(expected.data(), entry.seal.data(), expected.size()) != 0) return false;
    // An entry read as version 1 has no extension to check; one that has
    // must be sealed with the key too, else its host path was written by
    // someone who lacks it.
    if (!has_extension_fields(entry)) return true;
    if (!entry.extension_sealed) return false;
    const checksum::sha256_digest extension = extension_seal_of(entry, record);
    return CRYPTO_memcmp(extension.data(), entry.extension_seal.data(), extension.size()) == 0;
}

bool keyed_digest(const void* bytes, std::size_t length, checksum::sha256_digest& mac) {
    unsigned got = 0;
    if (!loaded ||
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             static_cast<const unsigned char*>(bytes), length, mac.data(), &got) == nullptr ||
        got != mac.size()) {
        mac.fill(0);
        return false;
    }
    return true;
}

}  // namespace crcfile
