/*
 * Drives the program in a private tmux server by running tmux commands through the shell; each
 * session has its own socket and temporary directory. The constructor starts a wrapper script in
 * the pane, which leaves terminal settings and the exit status as files there, and the waiting
 * methods poll for files or captured screen text until a limit. Failures of tmux commands show
 * only as empty output, so a test notices them by a wait that runs out. A recording must be
 * started before it is stopped, and the destructor ends the server before removing the directory.
 */
#include "support/tmux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sumwatch_version.h"
#include "support/fixture.h"

namespace test_support {
namespace {

std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), n);
    pclose(pipe);
    return out;
}

}  // namespace

tmux_session::tmux_session(const std::string& command, const std::string& directory,
                           const std::vector<std::string>& environment, int width, int height) {
    static int counter = 0;
    // The process id keeps parallel test processes apart, the counter the sessions within one.
    socket_ = "sumwatch-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    char pattern[] = "/tmp/sumwatch-tmux-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    work_dir_ = pattern;
    std::string env;
    for (const std::string& e : environment) env += shell_quoted(e) + " ";
    // The wrapper keeps the terminal's settings before and after the run and
    // the program's exit status, then stays, so the pane can still be read.
    const std::string wrapper = "cd " + shell_quoted(directory) + " && stty -g > " +
                                shell_quoted(work_dir_ + "/stty-before") + " && env " + env +
                                command + "; echo $? > " + shell_quoted(work_dir_ + "/status.tmp") +
                                "; stty -g > " + shell_quoted(work_dir_ + "/stty-after") + "; mv " +
                                shell_quoted(work_dir_ + "/status.tmp") + " " +
                                shell_quoted(work_dir_ + "/status") + "; sleep 600";
    // Quoted twice more: once for bash -c, once for the shell that runs tmux. The null
    // configuration keeps the user's own tmux settings out.
    tmux("-f /dev/null new-session -d -s main -x " + std::to_string(width) + " -y " +
         std::to_string(height) + " " + shell_quoted("bash -c " + shell_quoted(wrapper)));
    tmux("set-option -t main status off");
}

tmux_session::~tmux_session() {
    tmux("kill-server");
    run("rm -rf " + shell_quoted(work_dir_));
}

std::string tmux_session::tmux(const std::string& arguments) const {
    return run("tmux -L " + socket_ + " " + arguments + " 2>/dev/null");
}

void tmux_session::keys(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        // Names go to the shell unquoted, so they must be plain words.
        tmux("send-keys -t main " + name);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
}

void tmux_session::type(const std::string& text) {
    tmux("send-keys -t main -l " + shell_quoted(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

void tmux_session::bytes(const std::string& raw) {
    std::string hex;
    for (unsigned char c : raw) {
        // Room for two digits, a space and the terminator; Escape [ A becomes "1b 5b 41 ".
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x ", c);
        hex += pair;
    }
    tmux("send-keys -t main -H " + hex);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

void tmux_session::record_output(const std::string& file) {
    // The file appears once cat has written all of it and ended.
    recording_ = file;
    const std::string part = shell_quoted(file + ".part");
    tmux("pipe-pane -t main -O " +
         shell_quoted("cat > " + part + " && mv " + part + " " + shell_quoted(file)));
}

void tmux_session::stop_recording() {
    tmux("pipe-pane -t main");
    // Gives up after 6000 waits of 20 ms, about two minutes, and returns either way.
    for (int i = 0; i < 6000 && access(recording_.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string tmux_session::screen() const {
    return tmux("capture-pane -p -t main");
}

bool tmux_session::wait_for(const std::string& text, double seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (screen().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string tmux_session::work_file(const std::string& name) const {
    std::ifstream in(work_dir_ + "/" + name);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int tmux_session::wait_for_exit(double seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        const std::string status = work_file("status");
        // An empty text means the status is not there yet; a program killed by signal 2 leaves
        // 130, as the shell reports it.
        if (!status.empty()) return std::atoi(status.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

void tmux_session::resize(int width, int height) {
    tmux("resize-window -t main -x " + std::to_string(width) + " -y " + std::to_string(height));
}

void tmux_session::signal(int signal_number) const {
    // The program is the child of the pane's shell.
    const std::string shell = tmux("display-message -p -t main '#{pane_pid}'");
    const int shell_pid = std::atoi(shell.c_str());
    if (shell_pid <= 0) return;
    // Holds only while the program runs: afterwards the shell's child is the next command of the
    // wrapper, in the end sleep.
    const std::string child = run("pgrep -P " + std::to_string(shell_pid));
    const int pid = std::atoi(child.c_str());
    if (pid > 0) kill(pid, signal_number);
}

int tmux_session::unread_input() const {
    std::string tty = tmux("display-message -p -t main '#{pane_tty}'");
    while (!tty.empty() && tty.back() == '\n') tty.pop_back();
    // O_NOCTTY stops the pane's terminal from becoming the test's controlling one, and O_NONBLOCK
    // keeps the open from waiting.
    const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int queued = -1;
    if (ioctl(fd, FIONREAD, &queued) != 0) queued = -1;
    ::close(fd);
    return queued;
}

std::vector<std::string> fixture_environment(const fixture_tree& tree,
                                             std::vector<std::string> extra) {
    // Added last, so that they win over the same names in extra, as env takes the later
    // assignment.
    extra.push_back("SUMWATCH_DRIVE_C=" + tree.root());
    extra.push_back("ASAN_OPTIONS=detect_leaks=0");
    return extra;
}

// Each key is sent only once the screen it answers is up. A failed assertion returns from this
// function alone, so the calling test runs on.
void reach_menu(tmux_session& t) {
    ASSERT_TRUE(t.wait_for("Press Any Key to Continue...")) << t.screen();
    ASSERT_TRUE(t.wait_for("Sumwatch " SUMWATCH_VERSION)) << t.screen();
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for("Using")) << t.screen();
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for("Sumwatch Menu")) << t.screen();
}

}  // namespace test_support
