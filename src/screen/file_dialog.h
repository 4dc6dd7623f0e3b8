// The file name entry dialog and its one-line editor.
#pragma once

#include <cstdint>

#include "dosfs/name_limits.h"

namespace screen {

constexpr int entry_capacity = platform::longest_file_name + 1;  // and the terminating zero
// A name given on the command line may be as long as a record's name can be.
constexpr int long_entry_capacity = platform::longest_recorded_name + 1;

// Asks for a complete path (drive, directory, name, extension) in the entry
// buffer of `capacity` bytes (at least entry_capacity). 0 when one was
// entered (upper-cased), -1 Escape, -2 no drive or directory, -3 no file
// name, -4 no extension. The dialog on the screen takes entry_capacity - 1
// characters; a front end without a screen gives up to capacity - 1.
std::int16_t prompt_file_name(char* entry, int capacity = entry_capacity);

// Edits the zero-terminated text at (row, col) of the current window; 0 for
// Enter, -1 for Escape.
std::int16_t edit_line(int row, int col, int max_length, char* buffer);

}  // namespace screen
