/*
 * Forks the test process, runs the command line in the child and hands its exit status and output
 * back. The two sides share just two files named after the tree's root: the child has them as
 * descriptors 1 and 2, and the parent reads and removes them after waiting for it.
 */
#include "support/command_child.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "driver/command_line.h"

namespace test_support {
namespace {

std::vector<std::string> lines_of_file(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

child_run run_command_line_in_child(const fixture_tree& tree,
                                    const std::vector<const char*>& arguments, void (*prepare)()) {
    // Beside the root, not below it, so the run does not meet its own output inside the tree.
    const std::string out_path = tree.root() + ".child.out", err_path = tree.root() + ".child.err";
    const pid_t child = fork();
    if (child == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        // Status 91 marks a redirection that failed before the command line was read.
        if (out < 0 || err < 0 || in < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || dup2(in, 0) < 0)
            _exit(91);
        if (prepare != nullptr) prepare();
        std::vector<const char*> argv = {"sumwatch"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const driver::command_line line =
            driver::read_command_line(static_cast<int>(argv.size()), argv.data());
        // _exit skips the exit handlers inherited from the test process.
        _exit(line.mode == driver::command_line_mode::command ? driver::run_command(line)
                                                              : line.status);
    }
    child_run r;
    int raw = 0;
    if (child > 0 && waitpid(child, &raw, 0) == child && WIFEXITED(raw))
        r.status = WEXITSTATUS(raw);
    r.out = lines_of_file(out_path);
    r.err = lines_of_file(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return r;
}

}  // namespace test_support
