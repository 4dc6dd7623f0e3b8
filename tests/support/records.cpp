/*
 * Handles data files as plain strings cut into records of one fixed length, with no separator
 * looked for between them. Lines are built by the program's own record code, so tests and program
 * share one layout. The readers split the bytes with records_of and pick records by their content;
 * forget_companion uses the same filter to rewrite a file in the tree.
 */
#include "support/records.h"

#include <unistd.h>

#include <cstdio>

namespace test_support {

std::string record_line(const std::string& name, int month, int day, int year, int hour, int minute,
                        int second, std::int64_t size, std::uint16_t crc1, std::uint16_t crc2,
                        std::uint16_t crc3) {
    crcfile::crc_record line{};
    crcfile::build_record_line(line.data(), {name.c_str(), month, day, year, hour, minute, second,
                                             size, crc1, crc2, crc3});
    return std::string(line.data(), crcfile::record_length);
}

std::string sound_record(const std::string& name) {
    return record_line(name, 1, 2, 2000, 3, 4, 6, 10, 0x1234, 0x5678, 0x9abc);
}

std::vector<std::string> records_of(const std::string& bytes) {
    std::vector<std::string> out;
    // With 117-byte records, 250 bytes give pieces of 117, 117 and 16.
    for (std::size_t at = 0; at < bytes.size(); at += crcfile::record_length)
        out.push_back(bytes.substr(at, crcfile::record_length));
    return out;
}

std::string without_companion_mark(const std::string& bytes) {
    std::string out;
    // A short last piece is kept without asking content_of_slot, which is handed full records
    // only.
    for (const std::string& r : records_of(bytes))
        if (r.size() < crcfile::record_length ||
            crcfile::content_of_slot(r.data()) != crcfile::slot_content::companion_mark)
            out += r;
    return out;
}

std::string data_file_records(const fixture_tree& tree, const std::string& data_file) {
    return without_companion_mark(tree.read(data_file));
}

void forget_companion(fixture_tree& tree, const std::string& data_file) {
    // "CRC.DAT" gives "CRC.SUM". The unlink result is ignored, so a companion that isn't there is
    // no error.
    const std::string sum = data_file.substr(0, data_file.rfind('.')) + ".SUM";
    ::unlink(tree.host(sum).c_str());
    tree.write(data_file, without_companion_mark(tree.read(data_file)));
}

std::vector<std::string> live_names(const std::string& bytes) {
    std::vector<std::string> names;
    for (const std::string& r : records_of(bytes)) {
        // A live record starts with 'Y', followed by the name padded with blanks to 64 bytes.
        if (r.empty() || r[0] != 'Y') continue;
        std::string name = r.substr(1, 64);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        names.push_back(name);
    }
    return names;
}

// Call it after altering a full record by hand. Only bytes 111-114 change; four padded digits
// (0xa3 becomes "00a3") keep the length as it was.
void reseal(std::string& line) {
    std::uint16_t crc = 0;
    crcfile::record_checksum(line.data(), crcfile::checksummed_length, crc);
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04x", crc);
    line.replace(111, 4, digits, 4);
}

}  // namespace test_support
