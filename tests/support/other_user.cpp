#include "support/other_user.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "dosfs/write_all.h"

namespace test_support {
namespace {

// Each test process (ctest runs many at once) makes its own user, named
// after the process, and removes it when it ends; a user whose process died
// before it could remove it is removed by the next one that makes its own.
constexpr const char* user_prefix = "sumwatch-t";

std::string user_name_of(pid_t pid) {
    return user_prefix + std::to_string(pid);
}

bool look_up(const std::string& name, user_ids& ids) {
    const passwd* p = getpwnam(name.c_str());
    if (p == nullptr) return false;
    ids = {p->pw_uid, p->pw_gid};
    return true;
}

// useradd and userdel lock /etc/passwd; while another process holds it they
// fail at once ("try again later", status 1 or 10), so they are tried again
// for a while. The test processes also take turns among themselves, by a
// lock on the test program's own file (a lock file would be left behind).
bool run_with_retries(const std::string& command) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string turns = n > 0 ? "flock '" + std::string(self, n) + "' " : "";
    const std::string serialised = turns + command + " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int status = std::system(serialised.c_str());
        if (status == 0) return true;
        if (!WIFEXITED(status) || (WEXITSTATUS(status) != 1 && WEXITSTATUS(status) != 10))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 10 * (attempt % 10)));
    }
    return false;
}

bool user_exists(const std::string& name) {
    return getpwnam(name.c_str()) != nullptr;
}

void remove_user(const std::string& name) {
    if (!user_exists(name)) return;
    run_with_retries("userdel " + name);
    // userdel removes the user's own group with it; one left by a failed
    // useradd goes too.
    if (getgrnam(name.c_str()) != nullptr) run_with_retries("groupdel " + name);
}

// Users made by test processes that are gone.
void remove_orphans() {
    std::ifstream passwd_file("/etc/passwd");
    std::string line;
    while (std::getline(passwd_file, line)) {
        const std::string name = line.substr(0, line.find(':'));
        if (name.rfind(user_prefix, 0) != 0) continue;
        const std::string digits = name.substr(std::strlen(user_prefix));
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        if (pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH) remove_user(name);
    }
}

pid_t made_by = 0;

void remove_own_user() {
    // A child forked by a test that calls exit() leaves the user to its parent.
    if (getpid() == made_by) remove_user(user_name_of(made_by));
}

}  // namespace

bool other_user(user_ids& ids) {
    if (geteuid() != 0) {
        ids = {geteuid(), getegid()};
        return true;
    }
    const std::string name = user_name_of(getpid());
    if (made_by != getpid()) {
        // Left by a process that had this number before, or made now.
        if (!user_exists(name)) {
            remove_orphans();
            if (!run_with_retries("useradd --system --user-group --no-create-home "
                                  "--shell /usr/sbin/nologin " +
                                  name))
                return false;  // useradd is missing, or /etc/passwd stays locked
        }
        made_by = getpid();
        std::atexit(remove_own_user);
    }
    return look_up(name, ids);
}

namespace {

std::string copies_dir;
pid_t copied_by = 0;

void remove_copies() {
    if (getpid() == copied_by) std::filesystem::remove_all(copies_dir);
}

}  // namespace

std::string program_for(const user_ids& ids, const std::string& program) {
    const bool reachable = run_as(ids, [&program] {
                               return access(program.c_str(), X_OK) == 0 ? "yes" : "no";
                           }) == "yes";
    if (reachable) return program;
    if (copies_dir.empty()) {
        char pattern[] = "/tmp/sumwatch-program-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return program;
        copies_dir = pattern;
        chmod(pattern, 0755);
        copied_by = getpid();
        std::atexit(remove_copies);
    }
    namespace fs = std::filesystem;
    const std::string copy = copies_dir + "/" + fs::path(program).filename().string();
    std::error_code error;
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing, error);
    chmod(copy.c_str(), 0755);
    return copy;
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
        _exit(platform::write_all(out[1], result.data(), result.size()) == 0 ? 0 : 3);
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

pid_t start_as(const user_ids& ids, const std::string& directory,
               const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::string& error_file) {
    std::vector<std::string> arg_strings = arguments, env_strings = environment;
    std::vector<char*> args, env;
    for (std::string& a : arg_strings) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t child = fork();
    if (child != 0) return child;
    const int null = open("/dev/null", O_RDWR);
    const int error = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (null < 0 || error < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(error, 2) < 0)
        _exit(126);
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(ids.gid) != 0 || setuid(ids.uid) != 0))
        _exit(126);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), env.data());
    _exit(127);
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
            if (!told && platform::write_all(started[1], "s", 1) == 0) told = true;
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
