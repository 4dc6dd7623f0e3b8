/*
 * Spawns the program with a pipe on each output stream and gathers what it writes into lines.
 * Waiting for a line and waiting for the exit both pump the pipes through read_some, which polls
 * the two together so that neither fills up unread while the other is awaited. A descriptor of -1
 * marks a stream that has ended, and a pid_ that is not positive means there is no child to signal
 * or reap.
 */
#include "support/watched_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>

#include "support/spawn_lines.h"

namespace test_support {

watched_program::watched_program(const fixture_tree& tree, const std::string& binary,
                                 const std::vector<std::string>& arguments) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the pipes' own descriptors out of the child; the copies dup2 makes at 1
    // and 2 stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return;
    }
    spawn_lines lines(tree, binary, arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, tree.root().c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    if (posix_spawn(&pid_, lines.argv()[0], &actions, &attributes, lines.argv(), lines.envp()) != 0)
        pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, its reads would never see the end of the stream.
    close(out_pipe[1]);
    close(err_pipe[1]);
    fds_[out] = out_pipe[0];
    fds_[err] = err_pipe[0];
}

watched_program::~watched_program() {
    if (pid_ > 0) {
        // SIGKILL ends even a child that stop() left stopped.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : fds_)
        if (fd >= 0) close(fd);
}

bool watched_program::read_some(int timeout_ms) {
    std::array<pollfd, 2> ready = {{{fds_[out], POLLIN, 0}, {fds_[err], POLLIN, 0}}};
    if (fds_[out] < 0 && fds_[err] < 0) return false;
    // poll skips a negative descriptor, so one closed stream does no harm. A timeout also returns
    // true: false means that both streams have ended.
    if (poll(ready.data(), ready.size(), timeout_ms) <= 0) return true;
    for (int s = 0; s < 2; ++s) {
        if (fds_[s] < 0 || ready[s].revents == 0) continue;
        std::array<char, 4096> buffer;
        const ssize_t got = read(fds_[s], buffer.data(), buffer.size());
        if (got <= 0) {
            close(fds_[s]);
            fds_[s] = -1;
            continue;
        }
        partial_[s].append(buffer.data(), static_cast<std::size_t>(got));
        // One read may hold several lines or part of one: "ab\ncd" gives the line "ab" and keeps
        // "cd" for the next read.
        for (std::size_t end; (end = partial_[s].find('\n')) != std::string::npos;) {
            lines_[s].push_back(partial_[s].substr(0, end));
            partial_[s].erase(0, end + 1);
        }
    }
    return true;
}

bool watched_program::wait_for(stream from, const std::string& text) {
    // Not a measure of speed: only what keeps a broken watch from hanging the suite.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // The index is a reference, so lines passed over stay passed: after a match on the second
        // of three lines, the next wait sees only the third.
        for (std::size_t& i = searched_[from]; i < lines_[from].size(); ++i) {
            if (lines_[from][i].find(text) == std::string::npos) continue;
            ++i;
            return true;
        }
        if (fds_[from] < 0 || std::chrono::steady_clock::now() > give_up) return false;
        if (!read_some(1000)) return false;
    }
}

void watched_program::signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
}

bool watched_program::stop() {
    int raw = 0;
    // WUNTRACED makes waitpid report a stop, not just an end.
    return pid_ > 0 && kill(pid_, SIGSTOP) == 0 && waitpid(pid_, &raw, WUNTRACED) == pid_ &&
           WIFSTOPPED(raw);
}

int watched_program::wait_for_exit() {
    while (fds_[out] >= 0 || fds_[err] >= 0) read_some(-1);
    int raw = 0;
    if (pid_ <= 0 || waitpid(pid_, &raw, 0) != pid_) return -1;
    // The number may be reused once reaped, so the destructor must not kill it.
    pid_ = -1;
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace test_support
