// The commands that act on one file name: A, F, D, S, C and L.
#pragma once

#include "batch/program_state.h"

namespace driver {

// Each on the data file `program` names; L names another.
void add_single_file(batch::program_state& program);
void check_single_file(batch::program_state& program);
void delete_file_record(batch::program_state& program);
void search_file_record(batch::program_state& program);
void compute_and_display(batch::program_state& program);
int login_crc_file(batch::program_state& program);

}  // namespace driver
