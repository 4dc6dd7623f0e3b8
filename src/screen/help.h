// The built-in help, paged and scrolled in a full-screen window.
#pragma once

#include <cstdint>

namespace screen {

// The help text, ended by an empty line; blank lines are a single space.
extern const char* const help_lines[];

// Shows the help until Escape, then waits for one more key; returns 0.
std::int16_t show_help();

}  // namespace screen
