// Every piece of program-wide state the platform keeps, put back as at
// start-up, so that each test begins from the same state (tests only).
#pragma once

namespace platform {

// The text services, the keyboard, the injected faults, the drive map with
// what path resolution and the directory search remember, the data file's
// lock and the lock wait notice.
void reset_platform();

}  // namespace platform
