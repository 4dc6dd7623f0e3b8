// The 117-byte CRC record line, its self-checksum CRC4, and the spans that
// the commands compare.
#pragma once

#include <array>
#include <cstdint>

namespace crcfile {

constexpr int record_length = 117;
constexpr int checksummed_length = 111;  // bytes 0-110, which CRC4 covers
constexpr int record_name_length = 64;

// One line and the zero byte that formatting writes behind it.
using crc_record = std::array<char, record_length + 1>;
// The one program-wide record buffer.
extern crc_record current_record;

constexpr char live_flag = 'Y';
constexpr char deleted_flag = 'N';

// Applies rotxor16 to the first `count` bytes; crc is set by the caller.
int record_checksum(const char* bytes, std::uint16_t count, std::uint16_t& crc);

struct record_fields {
    const char* name;
    int month, day, year, hour, minute, second;
    std::int64_t size;
    std::uint16_t crc1, crc2, crc3;
};
// Builds the line, CRC4 included, into a buffer of at least 118 bytes.
void build_record_line(char* line, const record_fields& fields);
// True when bytes 111-114 are the CRC4 of bytes 0-110 in lower-case hex.
bool record_is_sound(const char* line);

struct record_span {
    int offset, length;
};
constexpr record_span name_span{1, 64};
constexpr record_span date_span{66, 10}, time_span{77, 8}, size_span{86, 9}, crc1_span{96, 4},
    crc2_span{101, 4}, crc3_span{106, 4}, crc4_span{111, 4};
// The seven fields a check compares, in the order they are reported.
constexpr std::array<record_span, 7> compared_spans = {date_span, time_span, size_span, crc1_span,
                                                       crc2_span, crc3_span, crc4_span};
bool spans_differ(const char* a, const char* b, record_span span);

// The file name a stored record names: bytes 1-64 without the trailing
// spaces, and ending at a zero byte.
using record_name = std::array<char, 81>;
void name_of_record(const char* line, record_name& name);

// Makes a typed path the name its record has: each component without the
// trailing dots that DOS ignores, so "C:\ETC\PASSWD." (how a name without
// an extension is typed) is the record "C:\ETC\PASSWD" that a walk makes.
// Components of dots only ("." and "..") stay as they are. In place.
void make_record_key(char* name);

// Sizes of a billion bytes or more keep their last nine digits, so every
// line stays 117 bytes.
constexpr std::int64_t size_field_modulus = 1000000000;

}  // namespace crcfile
