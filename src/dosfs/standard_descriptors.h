// Standard input, output and error kept open, so that no file the program
// opens later can take one of their numbers.
#pragma once

namespace platform {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null. Called
// first of all, before anything else is opened: a run started with standard
// error closed would otherwise get the CRC data file as descriptor 2 and
// write its own messages into the records. 0, or -1 when /dev/null could not
// be opened (the run must not go on).
int open_closed_standard_descriptors();

}  // namespace platform
