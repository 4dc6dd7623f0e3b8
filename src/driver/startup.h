// The program's run: start-up, the title screen, the main loop, shut-down.
#pragma once

#include <array>
#include <cstdint>

namespace driver {

extern std::int16_t saved_text_colour;
extern std::int16_t saved_background_colour;
// The title screen's lines, ended by an empty string.
extern const std::array<const char*, 22> title_lines;

// 0 when the command line can be taken; otherwise one line on standard error
// and the exit status to end with.
int check_command_line(int argc, const char* const* argv);
// Start-up, the main loop and shut-down; returns the exit status.
int run(int argc, const char* const* argv);
int show_title_screen();
// Every module's program-wide state as at start-up: one call, so that no
// global can be forgotten (tests).
void reset_all();

}  // namespace driver
