// Opening a file to measure it, explaining a failed open, and closing.
#pragma once

namespace checksum {

// Read-only, binary, never created. 0 with the handle, or -1 (handle -1) with
// the error number left for explain_open_error.
int open_checked_file(const char* path, int& handle);
// The box that explains the last failed open, until a key is pressed.
int explain_open_error();
// 0, or -1 after "An attempt was made to close a file with an invalid handle."
int close_checked_file(int handle);

}  // namespace checksum
