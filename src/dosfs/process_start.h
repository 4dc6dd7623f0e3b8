// What the program does on the host before the screen is taken over: its
// start-up errors.
#pragma once

namespace platform {

// One line on standard error, before the screen is taken over.
void report_startup_error(const char* text);

}  // namespace platform
