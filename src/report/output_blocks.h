// Writing to standard output and standard error without the screen, a
// report's lines gathered in blocks.
#pragma once

#include <string_view>

namespace report {

// Writes text as it is to standard output or standard error (the front end
// without a screen). False when it could not be written.
bool write_standard_output(std::string_view text);
bool write_standard_error(std::string_view text);
// A report's lines to a standard output that is no terminal are gathered in
// blocks, one write a block rather than a line: a block goes out when it
// is full, when 100 ms have passed since the last, before anything is
// written to standard error, while the run waits (for a lock, a large
// file, a durable point) and at flush_standard_output, which the report
// calls at its end. A failed write is told by the next call.
void gather_standard_output(bool on);
// False when what was gathered could not all be written (errno says why).
bool flush_standard_output();

}  // namespace report
