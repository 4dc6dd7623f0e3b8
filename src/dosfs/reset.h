// Every piece of program-wide state the platform keeps, put back as at
// start-up, so that each test begins from the same state (tests only).
#pragma once

namespace platform {

// The injected faults, the drive map with what path resolution and the
// directory search remember, the write batch, the data file's lock and the
// lock wait notice, the workers that measure ahead. (The text services and
// the keyboard are the terminal's: reset_text_services, reset_keyboard.)
void reset_platform();

}  // namespace platform
