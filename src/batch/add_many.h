// M and N: recording every file that matches a mask.
#pragma once

namespace batch {

// M: the mask's directory and all its subdirectories.
void add_files_recursive();
// N: the mask's directory only.
void add_files_in_directory();
// Lists the files under a mask, walked as M walks them, that have no live
// record: what was added since the baseline. Writes nothing.
void list_new_files();

}  // namespace batch
