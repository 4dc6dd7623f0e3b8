// The commands that act on one file name: A, F, D, S, C and L.
#pragma once

namespace driver {

void add_single_file();
void check_single_file();
void delete_file_record();
void search_file_record();
void compute_and_display();
int login_crc_file();

}  // namespace driver
