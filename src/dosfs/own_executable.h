// The program's own file, which the self-check reads.
#pragma once

namespace platform {

// The program's own executable, opened for reading.
int dos_open_own_executable(int& handle);
// Names another file to stand for the program's own (tests run the system
// inside a test program).
void set_own_executable(const char* host_path);

}  // namespace platform
