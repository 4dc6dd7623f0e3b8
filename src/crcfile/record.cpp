#include "crcfile/record.h"

#include <cstdio>
#include <cstring>

#include "checksum/checksums.h"
#include "crcfile/companion_mark.h"

namespace crcfile {

namespace {

// A value beyond its field's digits would widen the line past 117 bytes and
// cut its CR LF off; it is written as the nearest value the field holds, so
// every line keeps the record's layout.
int within_field(int value, int most) {
    return value < 0 ? 0 : value > most ? most : value;
}

char* put_decimal(char* at, long value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + digits;
}

char* put_hex(char* at, unsigned value) {
    constexpr char hex[] = "0123456789abcdef";
    for (int i = 3; i >= 0; --i) {
        at[i] = hex[value & 15];
        value >>= 4;
    }
    return at + 4;
}

void format_fields(char* line, const record_fields& f, long size, std::uint16_t crc4) {
    char* at = line;
    *at++ = 'Y';
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(record_name_length) && f.name[n] != '\0') ++n;
    std::memcpy(at, f.name, n);
    std::memset(at + n, ' ', record_name_length - n);
    at += record_name_length;
    *at++ = ' ';
    at = put_decimal(at, within_field(f.month, 99), 2);
    *at++ = '/';
    at = put_decimal(at, within_field(f.day, 99), 2);
    *at++ = '/';
    at = put_decimal(at, within_field(f.year, 9999), 4);
    *at++ = ' ';
    at = put_decimal(at, within_field(f.hour, 99), 2);
    *at++ = ':';
    at = put_decimal(at, within_field(f.minute, 99), 2);
    *at++ = ':';
    at = put_decimal(at, within_field(f.second, 99), 2);
    *at++ = ' ';
    at = put_decimal(at, size, 9);
    for (unsigned value : {unsigned{f.crc1}, unsigned{f.crc2}, unsigned{f.crc3}, unsigned{crc4}}) {
        *at++ = ' ';
        at = put_hex(at, value);
    }
    *at++ = '\r';
    *at++ = '\n';
    *at = '\0';
}

void format_line(char* line, const record_fields& f, std::uint16_t crc4) {
    // A size that could not be read is written as 0 rather than as a sign.
    const long size = f.size < 0 ? 0 : static_cast<long>(f.size % size_field_modulus);
    format_fields(line, f, size, crc4);
}

}  // namespace

int record_checksum(const char* bytes, std::uint16_t count, std::uint16_t& crc) {
    for (std::uint16_t i = 0; i < count; ++i)
        crc = checksum::rotxor16(crc, static_cast<std::uint8_t>(bytes[i]));
    return 0;
}

namespace {

// The CRC4 of a line's first 111 bytes, as the record writes it.
std::array<char, 5> crc4_digits(const char* line) {
    std::uint16_t crc4 = 0;
    record_checksum(line, checksummed_length, crc4);
    // "%04.4x" of a 16-bit value: its four digits, as put_hex writes them.
    std::array<char, 5> digits{};
    put_hex(digits.data(), crc4);
    return digits;
}

}  // namespace

void build_record_line(char* line, const record_fields& fields) {
    format_line(line, fields, 0);
    // Formatting again with this CRC4 changes only its four digits.
    std::memcpy(line + crc4_span.offset, crc4_digits(line).data(), 4);
}

bool record_is_sound(const char* line) {
    return std::memcmp(crc4_digits(line).data(), line + crc4_span.offset, 4) == 0;
}

slot_content content_of_slot(const char* slot) {
    if (slot[record_length - 2] != '\r' || slot[record_length - 1] != '\n')
        return slot_content::damage;
    if (slot[0] == live_flag) return slot_content::live;
    if (slot[0] == deleted_flag) return slot_content::deleted;
    companion_identity identity;
    return slot[0] == companion_mark_flag && read_companion_mark(slot, identity)
               ? slot_content::companion_mark
               : slot_content::damage;
}

void describe_damage(long got, std::int64_t offset, damage_text& text) {
    if (got < record_length) {
        std::snprintf(text.data(), text.size(), "(a short tail of %ld bytes at offset %lld)", got,
                      static_cast<long long>(offset));
    } else {
        std::snprintf(text.data(), text.size(), "(not a record at offset %lld)",
                      static_cast<long long>(offset));
    }
}

bool spans_differ(const char* a, const char* b, record_span span) {
    return std::memcmp(a + span.offset, b + span.offset, span.length) != 0;
}

void name_of_record(const char* line, record_name& name) {
    name.fill('\0');
    int n = 0;
    while (n < record_name_length && line[name_span.offset + n] != '\0') {
        name[n] = line[name_span.offset + n];
        ++n;
    }
    while (n > 0 && name[n - 1] == ' ') name[--n] = '\0';
}

void set_name_field(char* line, const char* field) {
    std::memcpy(line + name_span.offset, field, record_name_length);
    std::uint16_t crc = 0;
    record_checksum(line, checksummed_length, crc);
    std::array<char, 5> digits;
    std::snprintf(digits.data(), digits.size(), "%04x", static_cast<unsigned>(crc));
    std::memcpy(line + crc4_span.offset, digits.data(), crc4_span.length);
}

unsigned differing_fields(const char* a, const char* b) {
    unsigned differing = 0;
    for (const compared_field& f : compared_fields)
        if (spans_differ(a, b, f.span)) differing |= field_bit(f.id);
    return differing;
}

int make_record_key(char* name, std::size_t capacity) {
    const int qualified = platform::qualify_dos_path(name, name, capacity);
    if (qualified == 0) return 0;
    char* out = name;
    const char* component = name;  // where the component being copied began in `out`
    for (const char* in = name;; ++in) {
        const bool ends = *in == '\0' || *in == '\\' || *in == '/';
        if (ends) {
            char* cut = out;
            while (cut > component && cut[-1] == '.') --cut;
            // A component of dots only, or a drive's "C:", stays whole.
            if (cut > component) out = cut;
            if (*in == '\0') break;
            *out++ = '\\';
            component = out;
            continue;
        }
        *out++ = *in;
    }
    *out = '\0';
    return qualified;
}

}  // namespace crcfile
