// V: the names of the live records, 22 to a page.
#pragma once

#include "batch/program_state.h"

namespace batch {

// -1 when the data file cannot be opened, else 0.
int view_file_list(program_state& program);

}  // namespace batch
