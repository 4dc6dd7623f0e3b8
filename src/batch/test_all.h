// T and Q: every live record checked against its file.
#pragma once

#include "batch/program_state.h"

namespace batch {

// Reads every recorded file whole. -1 when the data file cannot be opened, else 1.
int test_all_files(program_state& program);
// Reads only the first block of each file; CRC1 and CRC2 come from the record.
int quick_check_all_files(program_state& program);

}  // namespace batch
