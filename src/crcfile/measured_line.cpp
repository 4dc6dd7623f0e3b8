/*
 * Turns a file's measured values into a record line and, when asked, the companion entry made from
 * that line. The line is finished first, key included, because the entry is built from its bytes.
 */
#include "crcfile/measured_line.h"

namespace crcfile {
namespace {

void build_measured_line(int handle, const char* name, const checksum::crc_set& values,
                         crc_record& line) {
    std::int16_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    checksum::get_file_date_time(handle, day, month, year, hour, minute, second);
    // The fields start with month, while the date call above gives day first; swapping them would
    // still compile.
    build_record_line(line.data(), {name, month, day, year, hour, minute, second, values.size,
                                    values.crc1, values.crc2, values.crc3});
}

void build_measured_line(const char* name, const checksum::crc_set& values, std::uint16_t date,
                         std::uint16_t time, crc_record& line) {
    std::int16_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    checksum::unpack_date_time(date, time, day, month, year, hour, minute, second);
    build_record_line(line.data(), {name, month, day, year, hour, minute, second, values.size,
                                    values.crc1, values.crc2, values.crc3});
}

}  // namespace

bool build_measured(const char* name, const measured_file& file, const char* key_of,
                    crc_record& line, companion_entry* entry) {
    // Handle 0 counts as open; only a negative one selects the stored date and time words.
    if (file.handle >= 0) {
        build_measured_line(file.handle, name, file.values, line);
    } else {
        build_measured_line(name, file.values, file.date, file.time, line);
    }
    // Of a 70-character name the line holds just the first 64 so far; the stored key overwrites
    // them and CRC4 is computed again.
    if (key_of != nullptr) set_name_field(line.data(), key_of + name_span.offset);
    const bool known = file.meta.known;
    if (entry == nullptr) return known;
    make_entry(file.digest, known ? file.meta : platform::file_meta{}, line.data(), *entry);
    if (!known) {
        entry->type = entry_type::none;
        entry->kind = platform::entry_kind::unknown;
    }
    return known;
}

}  // namespace crcfile
