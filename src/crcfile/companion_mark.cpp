/*
 * Turns a companion's identity into the text of a data file slot and back, so writer and reader
 * must keep to one layout: prefix, digits, line end.
 */
#include "crcfile/companion_mark.h"

#include <openssl/rand.h>

#include <cstring>

#include "crcfile/record.h"

namespace crcfile {
namespace {

constexpr char mark_prefix[] = "#SUMWATCH COMPANION ";
constexpr std::size_t prefix_length = sizeof mark_prefix - 1;
constexpr char hex_digits[] = "0123456789abcdef";

int digit_value(char c) {
    const char* at = std::strchr(hex_digits, c);
    // strchr also finds the string's closing zero, at index 16, so a zero byte is refused here;
    // capital digits give -1 too.
    return c == '\0' || at == nullptr ? -1 : static_cast<int>(at - hex_digits);
}

}  // namespace

void build_companion_mark(const companion_identity& identity, char* slot) {
    std::memset(slot, ' ', record_length);
    std::memcpy(slot, mark_prefix, prefix_length);
    char* digits = slot + prefix_length;
    for (std::size_t i = 0; i < identity.size(); ++i) {
        // High half first: 0xa7 is written as "a7" and read back as 10 << 4 | 7.
        digits[2 * i] = hex_digits[identity[i] >> 4];
        digits[2 * i + 1] = hex_digits[identity[i] & 15];
    }
    slot[record_length - 2] = '\r';
    slot[record_length - 1] = '\n';
}

bool read_companion_mark(const char* slot, companion_identity& identity) {
    // The padding between the digits and CR LF is not compared.
    if (std::memcmp(slot, mark_prefix, prefix_length) != 0 || slot[record_length - 2] != '\r' ||
        slot[record_length - 1] != '\n')
        return false;
    const char* digits = slot + prefix_length;
    for (std::size_t i = 0; i < identity.size(); ++i) {
        const int high = digit_value(digits[2 * i]), low = digit_value(digits[2 * i + 1]);
        // The bytes before a bad digit are already overwritten, so after false the identity holds
        // nothing usable.
        if (high < 0 || low < 0) return false;
        identity[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

bool new_companion_identity(companion_identity& identity) {
    return RAND_bytes(identity.data(), static_cast<int>(identity.size())) == 1;
}

}  // namespace crcfile
