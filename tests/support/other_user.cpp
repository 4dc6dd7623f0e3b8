#include "support/other_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace test_support
