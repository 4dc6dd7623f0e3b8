// Whether standard output is a terminal: what goes there raw must never be
// a file name's bytes, which could hold a terminal's control sequences.
#pragma once

namespace platform {

bool standard_output_is_terminal();

}  // namespace platform
