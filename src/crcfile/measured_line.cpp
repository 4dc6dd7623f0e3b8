#include "crcfile/measured_line.h"

namespace crcfile {

void build_measured_line(int handle, const char* name, const checksum::crc_set& values,
                         crc_record& line) {
    std::int16_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    checksum::get_file_date_time(handle, day, month, year, hour, minute, second);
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

void put_record_key(const char* stored, crc_record& line) {
    set_name_field(line.data(), stored + name_span.offset);
}

bool build_measured_entry(const checksum::sha256_digest& digest, const platform::file_meta& meta,
                          const char* line, companion_entry& entry) {
    make_entry(digest, meta.known ? meta : platform::file_meta{}, line, entry);
    if (!meta.known) entry.type = entry_type::none;
    return meta.known;
}

}  // namespace crcfile
