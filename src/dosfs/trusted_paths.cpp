/*
 * Walks a host path part by part from the root, in two ways. Opening a file holds a handle on the
 * directory reached, looks at the next part through it, and refuses a link, a foreign owner or
 * open write permission before going on. Resolving a directory works on path strings instead,
 * splicing in the target of each link it follows. Both clear the verdict first and fill it through
 * the same helpers, whose -1 they pass on.
 */
#include "dosfs/trusted_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {
namespace {

// O_PATH with O_NOFOLLOW gives a handle on a link itself, so fstat can tell it is one, and looking
// at a device or pipe does not open it for I/O.
constexpr int look_flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

bool owned_by_us(const struct stat& info) {
    return info.st_uid == 0 || info.st_uid == geteuid();
}

void name_part(path_verdict& verdict, std::string_view path, bool above) {
    const std::size_t n = std::min(path.size(), verdict.at.size() - 1);
    std::memcpy(verdict.at.data(), path.data(), n);
    verdict.at[n] = '\0';
    verdict.above = above;
}

int refuse(path_verdict& verdict, path_problem problem, std::string_view path, bool above) {
    verdict.problem = problem;
    name_part(verdict, path, above);
    return -1;
}

// Reads errno, so callers save it across close and set it by hand where no call has failed.
int host_failure(path_verdict& verdict, std::string_view path) {
    verdict.problem = path_problem::host_error;
    verdict.error = errno;
    name_part(verdict, path, false);
    return -1;
}

// Why a part, as fstat saw it, is not trusted.
path_problem problem_of(const struct stat& info) {
    if (!owned_by_us(info)) return path_problem::foreign_owner;
    // The sticky exemption is for directories only: root's /tmp with mode 1777 passes, a file with
    // mode 0666 does not.
    if ((info.st_mode & S_IWOTH) != 0 && !(S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0))
        return path_problem::world_writable;
    if ((info.st_mode & S_IWGRP) != 0 && !(S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0))
        return path_problem::group_writable;
    return path_problem::none;
}

std::string absolute(const char* path) {
    if (path[0] == '/') return path;
    char cwd[host_path_max];
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

// The next part of `rest`, taken off it ("" once none is left).
std::string_view next_part(std::string_view& rest) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // From "/a//b" this takes "a" and leaves "//b"; both views point into the caller's string,
    // which must outlive them.
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    return part;
}

}  // namespace

int open_trusted_file(const char* path, path_verdict& verdict) {
    verdict = path_verdict{};
    const std::string whole = absolute(path);
    int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return host_failure(verdict, "/");
    std::string_view rest = whole;
    std::string reached;
    for (;;) {
        const std::string part(next_part(rest));
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        const bool last = rest.empty();
        reached += "/" + part;
        if (part.empty()) {
            ::close(dir);
            errno = EISDIR;
            return host_failure(verdict, whole);
        }
        const int next = openat(dir, part.c_str(), look_flags);
        if (next < 0) {
            const int error = errno;
            ::close(dir);
            errno = error;
            return host_failure(verdict, reached);
        }
        struct stat info;
        path_problem problem = path_problem::host_error;
        // A link is singled out before problem_of, since Linux gives links mode 0777 and one of
        // our own would be told as world_writable.
        if (fstat(next, &info) == 0)
            problem = S_ISLNK(info.st_mode) ? path_problem::link : problem_of(info);
        if (problem == path_problem::none && last && !S_ISREG(info.st_mode))
            problem = path_problem::not_regular;
        if (problem == path_problem::none && !last && !S_ISDIR(info.st_mode)) {
            problem = path_problem::host_error;
            errno = ENOTDIR;
        }
        if (problem != path_problem::none || !last) {
            const int error = errno;
            ::close(dir);
            if (problem == path_problem::none) {
                // The old directory is closed by now and this one takes its place, so a single
                // directory handle is held between parts.
                dir = next;
                continue;
            }
            ::close(next);
            errno = error;
            if (problem == path_problem::host_error) return host_failure(verdict, reached);
            return refuse(verdict, problem, reached, !last);
        }
        ::close(next);
        // Opened for reading only once it was looked at, and checked to be
        // the file looked at: nothing swapped in meanwhile is read.
        const int fd =
            openat(dir, part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        const int error = errno;
        ::close(dir);
        struct stat opened;
        if (fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == info.st_dev &&
            opened.st_ino == info.st_ino)
            return fd;
        if (fd >= 0) ::close(fd);
        // EAGAIN tells that something opened but could not be confirmed as the file looked at;
        // otherwise openat's own error stands.
        errno = fd >= 0 ? EAGAIN : error;
        return host_failure(verdict, reached);
    }
}

int resolve_trusted_directory(const char* path, host_path& out, path_verdict& verdict) {
    verdict = path_verdict{};
    std::string pending = absolute(path);
    std::string reached;  // resolved so far: "" is the root
    int links = 0;
    std::string_view rest = pending;
    for (std::string part(next_part(rest)); !part.empty(); part = std::string(next_part(rest))) {
        if (part == ".") continue;
        if (part == "..") {
            // No link is left in `reached`, so dropping its last part gives the true parent:
            // "/a/b" becomes "/a", and the root stays the root.
            reached.erase(reached.empty() ? 0 : reached.rfind('/'));
            continue;
        }
        const std::string candidate = reached + "/" + part;
        struct stat info;
        if (lstat(candidate.c_str(), &info) != 0) return host_failure(verdict, candidate);
        if (!S_ISLNK(info.st_mode)) {
            if (!S_ISDIR(info.st_mode)) {
                errno = ENOTDIR;
                return host_failure(verdict, candidate);
            }
            reached = candidate;
            continue;
        }
        if (!owned_by_us(info)) return refuse(verdict, path_problem::others_link, candidate, true);
        char target[host_path_max];
        const ssize_t n = readlink(candidate.c_str(), target, sizeof target - 1);
        if (n < 0) return host_failure(verdict, candidate);
        // Ends a loop such as a link to itself: 40 links are followed, the 41st fails.
        if (++links > 40) {
            errno = ELOOP;
            return host_failure(verdict, candidate);
        }
        target[n] = '\0';
        // What the link says comes in place of its part, before what is left.
        pending = std::string(target) + "/" + std::string(rest);
        // `rest` viewed the old string and must be pointed at the new one. With "/a/l/c" and l
        // leading to "../x", `pending` is now "../x//c" and resolves to "/x/c".
        rest = pending;
        // A relative target goes on from the directory that holds the link, an absolute one from
        // the root.
        if (target[0] == '/') reached.clear();
    }
    // A character, not the string "/": g++ 12 at -O3 takes the assignment of a
    // one-character string for an overlapping copy (GCC bug 105329).
    if (reached.empty()) reached = '/';
    if (reached.size() >= out.size()) {
        errno = ENAMETOOLONG;
        return host_failure(verdict, reached);
    }
    std::memcpy(out.data(), reached.c_str(), reached.size() + 1);
    return 0;
}

}  // namespace platform
