// Building and reading CRC data files in tests.
#pragma once

#include <string>
#include <vector>

#include "crcfile/record.h"
#include "support/fixture.h"

namespace test_support {

// The line that the system writes for these values.
std::string record_line(const std::string& name, int month, int day, int year, int hour, int minute,
                        int second, std::int64_t size, std::uint16_t crc1, std::uint16_t crc2,
                        std::uint16_t crc3);
// A line with any name and a sound CRC4.
std::string sound_record(const std::string& name);
// The 117-byte records of a data file's bytes (a short last one as it is).
std::vector<std::string> records_of(const std::string& bytes);
// The names of the live records, in file order.
std::vector<std::string> live_names(const std::string& bytes);
// The bytes without the companion's mark: the data file as it holds the records.
std::string without_companion_mark(const std::string& bytes);
// Sets the CRC4 of a line to what its first 111 bytes give.
void reseal(std::string& line);

// The tree's data file (relative to its root) as it holds the records: its
// bytes without the companion's mark.
std::string data_file_records(const fixture_tree& tree, const std::string& data_file);
// Makes the tree's data file (relative to its root) one that another
// program wrote: no companion beside it, and no mark of one in it.
void forget_companion(fixture_tree& tree, const std::string& data_file = "CRC.DAT");

}  // namespace test_support
