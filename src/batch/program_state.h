// What the driver holds for the whole run of the program and hands to each
// command it runs, so that no command reads a setting that its signature
// does not show.
#pragma once

#include <cstdio>

#include "crcfile/data_file.h"

namespace batch {

struct program_state {
    // The CRC data file's name: chosen at start-up (or by the command line
    // and its configuration) and by L, between commands. Each command makes
    // its crcfile::data_file for it.
    crcfile::data_file_name crc_data_path{};
};

// At most longest_data_file_name characters of `name` are taken.
inline void use_data_file_name(program_state& program, const char* name) {
    program.crc_data_path.fill('\0');
    std::snprintf(program.crc_data_path.data(), program.crc_data_path.size(), "%s", name);
}

}  // namespace batch
