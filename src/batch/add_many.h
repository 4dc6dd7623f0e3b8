// M and N: recording every file that matches a mask.
#pragma once

#include "batch/program_state.h"

namespace batch {

// M: the mask's directory and all its subdirectories.
void add_files_recursive(program_state& program);
// N: the mask's directory only.
void add_files_in_directory(program_state& program);
// Lists the files under a mask, walked as M walks them, that have no live
// record: what was added since the baseline. Writes nothing.
void list_new_files(program_state& program);

}  // namespace batch
