// M and N: recording every file that matches a mask.
#pragma once

namespace batch {

// M: the mask's directory and all its subdirectories.
void add_files_recursive();
// N: the mask's directory only.
void add_files_in_directory();

}  // namespace batch
