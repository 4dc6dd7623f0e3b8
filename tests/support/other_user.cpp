#include "support/other_user.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace test_support {
namespace {

constexpr const char* test_user_name = "sumwatch-test";

bool look_up(user_ids& ids) {
    const passwd* p = getpwnam(test_user_name);
    if (p == nullptr) return false;
    ids = {p->pw_uid, p->pw_gid};
    return true;
}

}  // namespace

bool other_user(user_ids& ids) {
    if (geteuid() != 0) {
        ids = {geteuid(), getegid()};
        return true;
    }
    if (look_up(ids)) return true;
    // Several test processes may ask at once; useradd refuses all but one.
    if (std::system("useradd --system --no-create-home --shell /usr/sbin/nologin "
                    "sumwatch-test >/dev/null 2>&1") != 0) {
        // Made by another process meanwhile, or useradd is missing.
    }
    return look_up(ids);
}

std::string run_as(const user_ids& ids, const std::function<std::string()>& work) {
    int out[2];
    if (pipe(out) != 0) return "";
    const pid_t child = fork();
    if (child < 0) return "";
    if (child == 0) {
        close(out[0]);
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(ids.gid) != 0 || setuid(ids.uid) != 0))
            _exit(3);
        const std::string result = work();
        std::size_t at = 0;
        while (at < result.size()) {
            const ssize_t n = write(out[1], result.data() + at, result.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(out[1]);
    std::string result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) result.append(buffer, n);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return result;
}

swapping_loop::swapping_loop(const user_ids& ids, const std::string& dir, const std::string& one,
                             const std::string& other) {
    void* shared =
        mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return;
    count_ = static_cast<volatile long*>(shared);
    *count_ = 0;
    int started[2];
    if (pipe(started) != 0) return;
    std::fflush(nullptr);  // nothing buffered is written twice
    child_ = fork();
    if (child_ == 0) {
        close(started[0]);
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(ids.gid) != 0 || setuid(ids.uid) != 0))
            _exit(3);
        const int d = open(dir.c_str(), O_PATH | O_DIRECTORY);
        if (d < 0) {
            std::perror(dir.c_str());
            _exit(4);
        }
        bool told = false;
        for (;;) {
            if (renameat2(d, one.c_str(), d, other.c_str(), RENAME_EXCHANGE) != 0) _exit(5);
            *count_ = *count_ + 1;
            if (!told && write(started[1], "s", 1) == 1) told = true;
        }
    }
    close(started[1]);
    char byte = 0;
    if (child_ < 0 || read(started[0], &byte, 1) != 1) stop();
    close(started[0]);
}

long swapping_loop::exchanges() const {
    return count_ != nullptr ? *count_ : 0;
}

void swapping_loop::stop() {
    if (child_ <= 0) return;
    kill(child_, SIGKILL);
    int status = 0;
    waitpid(child_, &status, 0);
    if (WIFEXITED(status))
        std::fprintf(stderr, "swapping loop exited with %d\n", WEXITSTATUS(status));
    child_ = -1;
}

swapping_loop::~swapping_loop() {
    stop();
    if (count_ != nullptr) munmap(const_cast<long*>(count_), sizeof(long));
}

}  // namespace test_support
