/*
 * Runs the program under strace through a shell and reads the calls from its summary table, or
 * finds one call in a full strace log. The summary goes to a file beside the root, not in it, and
 * is removed after reading.
 */
#include "support/syscall_counts.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace test_support {
namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    // A quote can't stand inside single quotes, so each one closes, escapes and reopens them: it's
    // becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

bool strace_available() {
    return std::system("strace -V >/dev/null 2>&1") == 0;
}

counted_run count_syscalls(const std::string& root, const std::string& environment,
                           const std::string& arguments, const std::string& options) {
    const std::string log = root + ".strace";
    // Environment, options and arguments go in unquoted so that the inner shell splits them into
    // words.
    const std::string command = "cd " + quoted(root) + " && SUMWATCH_DRIVE_C=" + quoted(root) +
                                " ASAN_OPTIONS=detect_leaks=0 " + environment + " strace -f -c " +
                                options + " -o " + quoted(log) + " " + SUMWATCH_BINARY + " " +
                                arguments + " >/dev/null 2>&1 </dev/null";
    const int raw = std::system(("bash -c " + quoted(command)).c_str());
    counted_run run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // "% time  seconds  usecs/call  calls  [errors]  syscall", a rule, the rows, a total.
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string w; fields >> w;) words.push_back(w);
        // The errors column may be blank, so a row has five or six words: the count is taken from
        // the front, the name from the back.
        if (words.size() < 5 || words[0] == "%" || words.back() == "total") continue;
        // Drops the rule of dashes.
        if (words[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        run.calls[words.back()] += std::stol(words[3]);
    }
    std::remove(log.c_str());
    return run;
}

int call_number_in_log(const std::string& log_path, const std::string& call,
                       const std::string& needle) {
    std::ifstream in(log_path);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // The parenthesis keeps "open" from matching "openat(".
        if (line.rfind(call + "(", 0) != 0) continue;
        // Counted before the needle is looked for, since calls without it count too.
        ++number;
        if (line.find(needle) != std::string::npos) return number;
    }
    return 0;
}

}  // namespace test_support
