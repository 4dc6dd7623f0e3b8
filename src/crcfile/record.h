// The 117-byte CRC record line, its self-checksum CRC4, and the spans that
// the commands compare.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dosfs/dos_paths.h"
#include "dosfs/name_limits.h"

namespace crcfile {

constexpr int record_length = 117;
constexpr int checksummed_length = 111;  // bytes 0-110, which CRC4 covers
constexpr int record_name_length = platform::longest_file_name;

// One line and the zero byte that formatting writes behind it.
using crc_record = std::array<char, record_length + 1>;

constexpr char live_flag = 'Y';
constexpr char deleted_flag = 'N';
// The first byte of the slot that names the data file's companion.
constexpr char companion_mark_flag = '#';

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

// What a whole 117-byte slot of the data file holds. A record has a flag
// byte and its line end; any other slot (a text file's lines, a file whose
// CR LF became LF) is damage, which is reported and never taken as free or
// live: nothing the program writes can make one. The companion's mark
// (companion_mark.h) is neither free nor live, and no damage.
enum class slot_content : std::uint8_t { live, deleted, damage, companion_mark };
slot_content content_of_slot(const char* slot);
// What the reports show for damage read at an offset (`got` bytes: fewer
// than a slot for a short tail), since what it holds names no file for certain.
using damage_text = std::array<char, 64>;
void describe_damage(long got, std::int64_t offset, damage_text& text);

struct record_span {
    int offset, length;
};
constexpr record_span name_span{1, record_name_length};
constexpr record_span date_span{66, 10}, time_span{77, 8}, size_span{86, 9}, crc1_span{96, 4},
    crc2_span{101, 4}, crc3_span{106, 4}, crc4_span{111, 4};
bool spans_differ(const char* a, const char* b, record_span span);

// The seven fields a check compares, one row each, in the order they are
// reported: where the field stands, T's work-window label, F's warning and
// the name the reports give it.
enum class field : std::uint8_t { date, time, size, crc1, crc2, crc3, crc4 };
struct compared_field {
    field id;
    record_span span;
    const char* work_label;
    const char* warning;
    const char* name;
};
constexpr std::array<compared_field, 7> compared_fields = {{
    {field::date, date_span, "FILE DATE CHANGE:", "Warning: The File Date Has Changed.", "date"},
    {field::time, time_span, "FILE TIME CHANGE:", "Warning: The File Time Has Changed.", "time"},
    {field::size, size_span, "FILE SIZE CHANGE:", "Warning: The File Size Has Changed.", "size"},
    {field::crc1, crc1_span, "CRC1 ERROR:      ", "Warning: CRC1 is different.", "crc1"},
    {field::crc2, crc2_span, "CRC2 ERROR:      ", "Warning: CRC2 is different.", "crc2"},
    {field::crc3, crc3_span, "CRC3 ERROR:      ", "Warning: CRC3 is different.", "crc3"},
    {field::crc4, crc4_span, "CRC4 ERROR:      ", "Warning: CRC4 is different.", "crc4"},
}};
// The bit of a field in a set of differing fields.
constexpr unsigned field_bit(field f) {
    return 1u << static_cast<unsigned>(f);
}
constexpr bool fields_in_bit_order() {
    for (std::size_t i = 0; i < compared_fields.size(); ++i)
        if (static_cast<std::size_t>(compared_fields[i].id) != i) return false;
    return true;
}
static_assert(fields_in_bit_order(), "a compared field's bit is its row");

// What kept a check from comparing a file, told in the same set of bits,
// after the compared fields; each with the name the reports give it.
enum class check_flag : std::uint8_t {
    entry_error,
    open_error,
    close_error,
    name_entry_error,
    entry_missing,
    set_seal
};
struct check_flag_row {
    check_flag id;
    const char* name;
};
constexpr std::array<check_flag_row, 6> check_flags = {{
    {check_flag::entry_error, "entry_error"},
    {check_flag::open_error, "open_error"},
    {check_flag::close_error, "close_error"},
    // A record of a long name whose companion entry, which holds the name, is missing or damaged.
    {check_flag::name_entry_error, "name_entry_error"},
    // A record whose entry the companion should hold and does not: the
    // companion is missing, unreadable, another data file's, or cut short.
    {check_flag::entry_missing, "entry_missing"},
    // With the key, the records are not the set the companion seals.
    {check_flag::set_seal, "set_seal"},
}};
constexpr unsigned flag_bit(check_flag f) {
    return 1u << (compared_fields.size() + static_cast<unsigned>(f));
}
static_assert(compared_fields.size() + check_flags.size() <= 32, "the bits fit a set");
// The fields in which two lines differ.
unsigned differing_fields(const char* a, const char* b);

// The file name a stored record names: bytes 1-64 without the trailing
// spaces, and ending at a zero byte (room for a whole long name, which a
// key in those bytes stands for: long_names.h).
using record_name = std::array<char, platform::longest_recorded_name + 1>;
void name_of_record(const char* line, record_name& name);
// Gives a line the name field `field` (64 bytes) and the CRC4 that goes with it.
void set_name_field(char* line, const char* field);

// Room for any record key a typed path can become: a relative path grows
// by its drive's current directory.
constexpr int record_key_capacity = 2 * platform::host_path_max;
// Makes a typed path, in place in its buffer of `capacity` bytes, the name
// its record has: the fully qualified name of the file it leads to, so that
// one file has one record however its name is typed. "." and ".." are
// directory steps, "/" is a backslash, and each component loses the
// trailing dots that DOS ignores, so "C:\ETC\PASSWD." (how a name without an
// extension is typed) is the record "C:\ETC\PASSWD" that a walk makes.
// 0; or, for a path on no drive or too long for the buffer, a DOS error
// number, with the path only spelled as a key (separators and dots).
int make_record_key(char* name, std::size_t capacity);

// Sizes of a billion bytes or more keep their last nine digits, so every
// line stays 117 bytes.
constexpr std::int64_t size_field_modulus = 1000000000;

}  // namespace crcfile
