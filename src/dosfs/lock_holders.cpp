#include "dosfs/lock_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace platform {

namespace {

// A file as the kernel's lock tables spell it.
struct locked_file {
    unsigned major_number;
    unsigned minor_number;
    unsigned long inode;
};

// What a line of /proc/locks, or a descriptor's "lock:" line in its fdinfo,
// tells of `file`: the pid the system recorded for a flock lock held on it
// (0 when it does not tell one, as in another pid namespace), or -1 when the
// line is no such lock (another kind, a request still waiting, another file).
long flock_line_pid(const char* line, const locked_file& file) {
    std::array<char, 16> kind{};
    long pid = 0;
    unsigned major_number = 0, minor_number = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, " %*d: %15s %*s %*s %ld %x:%x:%lu", kind.data(), &pid, &major_number,
                    &minor_number, &inode) != 5)
        return -1;
    // A waiting request reads "-> FLOCK ...".
    if (std::strcmp(kind.data(), "FLOCK") != 0 || inode != file.inode ||
        major_number != file.major_number || minor_number != file.minor_number)
        return -1;
    return pid > 0 ? pid : 0;
}

// Whether /proc/locks shows a flock lock held on `file`, and the pid it
// recorded for it (0 when it tells none).
bool recorded_flock(const locked_file& file, long& pid) {
    pid = 0;
    FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return true;  // not told: the holders are looked for all the same
    std::array<char, 256> line;
    bool held = false;
    while (std::fgets(line.data(), line.size(), locks) != nullptr) {
        const long recorded = flock_line_pid(line.data(), file);
        if (recorded < 0) continue;
        held = true;
        pid = recorded;
        if (pid > 0) break;
    }
    std::fclose(locks);
    return held;
}

// Whether the descriptor whose fdinfo is `name` in the directory `fdinfo`
// is on an open file description that holds a flock lock on `file`: the
// kernel lists such a lock there.
bool descriptor_holds_flock(int fdinfo, const char* name, const locked_file& file) {
    const int fd = openat(fdinfo, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A regular file's fdinfo is a few short lines and its locks; the lines
    // of other kinds (an epoll set, inotify watches) never name a lock.
    std::array<char, 4096> text;
    std::size_t length = 0;
    while (length < text.size() - 1) {
        const ssize_t got = ::read(fd, text.data() + length, text.size() - 1 - length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        length += static_cast<std::size_t>(got);
    }
    ::close(fd);
    text[length] = '\0';
    constexpr std::string_view lock_label = "lock:";
    for (char* line = text.data(); *line != '\0';) {
        char* end = std::strchr(line, '\n');
        if (end != nullptr) *end = '\0';
        if (std::strncmp(line, lock_label.data(), lock_label.size()) == 0 &&
            flock_line_pid(line + lock_label.size(), file) >= 0)
            return true;
        if (end == nullptr) break;
        line = end + 1;
    }
    return false;
}

// Whether process `pid` has a descriptor that holds a flock lock on `file`.
// False also when its descriptors cannot be looked at (it is gone, or it is
// another user's and this one may not).
bool process_holds_flock(long pid, const locked_file& file) {
    std::array<char, 40> path;
    std::snprintf(path.data(), path.size(), "/proc/%ld/fdinfo", pid);
    const int fdinfo = ::open(path.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdinfo < 0) return false;
    DIR* descriptors = fdopendir(fdinfo);
    if (descriptors == nullptr) {
        ::close(fdinfo);
        return false;
    }
    bool holds = false;
    while (!holds) {
        const dirent* entry = readdir(descriptors);
        if (entry == nullptr) break;
        if (entry->d_name[0] == '.') continue;
        holds = descriptor_holds_flock(fdinfo, entry->d_name, file);
    }
    closedir(descriptors);
    return holds;
}

// The pid a directory of /proc stands for; 0 when it is none.
long pid_of_entry(const char* name) {
    long pid = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || pid > 100000000) return 0;
        pid = pid * 10 + (*c - '0');
    }
    return pid;
}

}  // namespace

long flock_holder_of(int fd) {
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) return 0;
    const locked_file file = {major(info.st_dev), minor(info.st_dev), info.st_ino};
    long recorded = 0;
    if (!recorded_flock(file, recorded)) return 0;  // let go meanwhile
    const long self = getpid();
    // The process that took the lock mostly holds it still: it is asked first.
    if (recorded > 0 && recorded != self && process_holds_flock(recorded, file)) return recorded;
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return 0;
    long holder = 0;
    while (holder == 0) {
        const dirent* entry = readdir(processes);
        if (entry == nullptr) break;
        const long pid = pid_of_entry(entry->d_name);
        if (pid == 0 || pid == self || pid == recorded) continue;
        if (process_holds_flock(pid, file)) holder = pid;
    }
    closedir(processes);
    return holder;
}

}  // namespace platform
