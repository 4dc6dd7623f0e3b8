// Runs of the program under strace that a test reads or holds: opens counted
// by the path they reach, and a run stopped at a known open until the test
// lets it go on.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace test_support {

// In a log that `strace -f -y -e trace=openat` wrote: how many times each
// host path was opened, a relative name counted under the directory its
// descriptor stands for ("." is that directory itself).
std::map<std::string, int> opens_by_path(const std::string& log_path);

// The program's process number once the strace writing `log` has stopped
// it with SIGSTOP; 0 when it is not stopped within `seconds` (a bound for a
// test that went wrong, not a wait the test relies on).
pid_t wait_until_stopped(const std::string& log, double seconds = 120);

// The lines of a text file.
std::vector<std::string> file_lines(const std::string& path);

}  // namespace test_support
