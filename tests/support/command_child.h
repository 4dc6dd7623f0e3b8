// The command line run in a child of the test process, so that the child can
// set a test hook first (the clock of the durable points, the workers) and
// still run exactly what the program runs from a shell.
#pragma once

#include <string>
#include <vector>

#include "support/fixture.h"

namespace test_support {

struct child_run {
    int status = -1;  // the exit status; -1 when the child did not exit
    std::vector<std::string> out, err;
};

// Runs `arguments` (without the program's name) as the command line, after
// `prepare` (nullptr: nothing), with standard input from /dev/null and
// standard output and error each to a file beside the tree. The test
// program carries no self-check trailer: standard error also holds the
// self-check's warning, and a run that would end with 0 or 1 ends with 3.
child_run run_command_line_in_child(const fixture_tree& tree,
                                    const std::vector<const char*>& arguments, void (*prepare)());

}  // namespace test_support
