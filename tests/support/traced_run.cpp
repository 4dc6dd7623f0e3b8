/*
 * Reads back what strace logged about a run of the program. One part tallies openat calls by host
 * path; another polls a growing log until a stop by SIGSTOP shows up, then asks /proc which
 * process the stopped thread belongs to. Nothing is kept between calls.
 */
#include "support/traced_run.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

namespace test_support {

std::map<std::string, int> opens_by_path(const std::string& log_path) {
    // 1234  openat(3</a/b>, "c", O_RDONLY|O_DIRECTORY) = 4</a/b/c>
    static const std::regex call(R"re(openat\((?:AT_FDCWD|\d+)(?:<([^>]*)>)?, "([^"]*)")re");
    std::map<std::string, int> opens;
    std::ifstream in(log_path);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        // The call's result is not looked at, so a failed open counts too. A call logged in two
        // halves counts once: the resumed half lacks the arguments.
        if (!std::regex_search(line, m, call)) continue;
        const std::string dir = m[1].str(), name = m[2].str();
        std::string path = name;
        if (name == ".") {
            path = dir;
        } else if (name.empty() || name[0] != '/') {
            // The root already ends in a slash: etc under / gives /etc, not //etc.
            path = (dir.empty() || dir.back() != '/' ? dir + "/" : dir) + name;
        }
        ++opens[path];
    }
    return opens;
}

namespace {

// The process a thread belongs to.
pid_t process_of(pid_t thread) {
    std::ifstream status("/proc/" + std::to_string(thread) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Tgid:", 0) == 0) return static_cast<pid_t>(std::atol(line.c_str() + 5));
    return 0;
}

}  // namespace

pid_t wait_until_stopped(const std::string& log, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(log);
        // Each round rereads the log from its start; atol takes the thread number that leads the
        // line.
        for (std::string line; std::getline(in, line);)
            if (line.find("--- stopped by SIGSTOP ---") != std::string::npos)
                return process_of(static_cast<pid_t>(std::atol(line.c_str())));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

std::vector<std::string> file_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace test_support
