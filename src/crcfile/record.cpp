#include "crcfile/record.h"

#include <cstdio>
#include <cstring>

#include "checksum/checksums.h"

namespace crcfile {

crc_record current_record{};

namespace {

void format_line(char* line, const record_fields& f, std::uint16_t crc4) {
    // A size that could not be read is written as 0 rather than as a sign.
    const long size = f.size < 0 ? 0 : static_cast<long>(f.size % size_field_modulus);
// The record format as the file defines it: "%02.2d" and "%04.4x" pad with
// zeros through their precision, and the 0 flag beside it changes nothing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-truncation"
    std::snprintf(line, record_length + 1,
                  "Y%-64.64s %02.2d/%02.2d/%04.4d %02.2d:%02.2d:%02.2d %09.9ld %04.4x %04.4x %04.4x "
                  "%04.4x\r\n",
                  f.name, f.month, f.day, f.year, f.hour, f.minute, f.second, size, f.crc1, f.crc2,
                  f.crc3, crc4);
#pragma GCC diagnostic pop
}

}  // namespace

int record_checksum(const char* bytes, std::uint16_t count, std::uint16_t& crc) {
    for (std::uint16_t i = 0; i < count; ++i)
        crc = checksum::rotxor16(crc, static_cast<std::uint8_t>(bytes[i]));
    return 0;
}

void build_record_line(char* line, const record_fields& fields) {
    format_line(line, fields, 0);
    std::uint16_t crc4 = 0;
    record_checksum(line, checksummed_length, crc4);
    format_line(line, fields, crc4);
}

bool record_is_sound(const char* line) {
    std::uint16_t crc4 = 0;
    record_checksum(line, checksummed_length, crc4);
    char digits[5];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    std::snprintf(digits, sizeof digits, "%04.4x", crc4);
#pragma GCC diagnostic pop
    return std::memcmp(digits, line + crc4_span.offset, 4) == 0;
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

}  // namespace crcfile
