// How the file layer's waits keep the screen live and learn of a stop: the
// keyboard and the report's output, known here, handed down to it.
#pragma once

namespace screen {

// At start-up, for the screen and the command line alike (and at each
// test's reset).
void install_file_wait_hooks();

}  // namespace screen
