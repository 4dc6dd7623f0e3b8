// --update: accepting what the administrator trusts. Every record the run
// covers is measured as T measures it; a changed file is recorded again, a
// new file under a covered mask is recorded, and the record of a file that
// is gone is removed. Each of them is printed with what changed, and
// nothing is accepted that was not printed.
#pragma once

#include <array>

#include "batch/exclusions.h"
#include "batch/program_state.h"
#include "crcfile/record.h"
#include "driver/report_writers.h"

namespace driver {

constexpr int most_update_names = 64;

// What one run covers: the files under its masks (walked as M walks them,
// the configuration's exclusions passed over) and the files it names.
struct update_scope {
    batch::exclusions masks{};
    // The DOS masks as the walk for new files takes them, in the order given.
    std::array<std::array<char, platform::host_path_max>, most_update_names> walked{};
    int walked_count = 0;
    std::array<crcfile::record_name, most_update_names> names{};
    int name_count = 0;
};

// False when the mask (a DOS mask) cannot be covered: on no mapped drive,
// or too many.
bool add_update_mask(update_scope& scope, const char* dos_mask);
// False when the name (a DOS path) cannot be a record's name, or too many.
bool add_update_name(update_scope& scope, const char* dos_name);

// Measures, accepts and prints what `scope` covers, through `sink`.
void update_records(batch::program_state& program, command_sink& sink, const update_scope& scope);

}  // namespace driver
