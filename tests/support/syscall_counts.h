// How many times one run of the program from the command line made each
// system call, all its threads together, as strace counts them.
#pragma once

#include <map>
#include <string>

namespace test_support {

struct counted_run {
    int status = -1;
    std::map<std::string, long> calls;  // by name; a call never made is absent
    long of(const std::string& name) const {
        const auto it = calls.find(name);
        return it == calls.end() ? 0 : it->second;
    }
};

bool strace_available();
// Runs `arguments` in `root` mapped as C:, after the environment assignments
// `environment` ("SUMWATCH_WORKERS=15"), with standard input from /dev/null
// and its output thrown away. `options` narrow what strace counts
// ("-e trace=openat -P FILE"; empty: every call).
counted_run count_syscalls(const std::string& root, const std::string& environment,
                           const std::string& arguments, const std::string& options = "");

// In a log that strace wrote (-o, one process, -e trace=CALL): the number,
// from 1, of the first call of `call` whose line holds `needle`, as
// -e inject=CALL:...:when=N counts the calls; 0 when none does.
int call_number_in_log(const std::string& log_path, const std::string& call,
                       const std::string& needle);

}  // namespace test_support
