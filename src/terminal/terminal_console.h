// The real program's console: the cell buffer shown through ncursesw, keys
// read from the terminal and decoded into DOS key codes.
#pragma once

namespace platform {

// Takes over the terminal. Returns 0, or 1 after printing one line on
// standard error when there is no usable terminal.
int open_terminal_console();
// Puts the terminal back as it was. Safe to call more than once.
void close_terminal_console();

}  // namespace platform
