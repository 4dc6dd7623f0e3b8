#include "platform/dir_handles.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/dir_listings.h"

namespace platform {
namespace {

// As the kernel allows: more links than this in one resolution is a loop.
constexpr int most_links = 40;

// Closes a descriptor when it goes out of scope, unless it is let go.
struct owned_fd {
    int fd = -1;
    explicit owned_fd(int f) : fd(f) {}
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
    ~owned_fd() { reset(-1); }
    void reset(int f) {
        if (fd >= 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
        fd = f;
    }
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

int path_handle(int at, const char* name) {
    return ::openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// A directory that someone other than root and this user may write: a link
// in it can be swapped for another between two looks.
bool others_may_write(const struct stat& dir) {
    return (dir.st_uid != 0 && dir.st_uid != geteuid()) || (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

int fail_with(int error) {
    errno = error;
    return -1;
}

// Steps from the directory `start` along `text`, one component at a time,
// each opened O_PATH | O_NOFOLLOW from the one before; a symbolic link is
// read from its own handle and its target stepped along in turn. The last
// component is followed when it is a link only if `follow_last`; it is on
// the way too (a directory to go through, not the entry asked for) when
// `last_on_the_way`. An O_PATH descriptor, or -1 with errno.
int step_along(int start, std::string_view text, bool follow_last, bool last_on_the_way, int& links,
               bool& refused) {
    owned_fd here(!text.empty() && text[0] == '/' ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                                  : ::fcntl(start, F_DUPFD_CLOEXEC, 3));
    if (here.fd < 0) return -1;
    std::size_t at = 0;
    for (;;) {
        while (at < text.size() && text[at] == '/') ++at;
        if (at >= text.size()) return here.release();
        std::size_t end = text.find('/', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string name(text.substr(at, end - at));
        at = end;
        const bool last = text.find_first_not_of('/', at) == std::string_view::npos;
        const bool on_the_way = !last || last_on_the_way;
        if (name == ".") continue;
        owned_fd next(path_handle(here.fd, name.c_str()));
        if (next.fd < 0) return -1;
        struct stat info;
        if (fstat(next.fd, &info) != 0) return -1;
        if (S_ISLNK(info.st_mode) && (!last || follow_last)) {
            if (--links < 0) return fail_with(ELOOP);
            std::string target(4096, '\0');
            const ssize_t n = readlinkat(next.fd, "", target.data(), target.size());
            if (n < 0) return -1;
            if (static_cast<std::size_t>(n) >= target.size()) return fail_with(ENAMETOOLONG);
            target.resize(static_cast<std::size_t>(n));
            owned_fd reached(step_along(here.fd, target, true, on_the_way, links, refused));
            if (reached.fd < 0) return -1;
            struct stat dir_info, target_info;
            if (fstat(here.fd, &dir_info) != 0 || fstat(reached.fd, &target_info) != 0) return -1;
            if (!link_may_be_followed(dir_info, info, target_info) ||
                (on_the_way && others_may_write(dir_info))) {
                refused = true;
                return fail_with(EACCES);
            }
            here.reset(reached.release());
            continue;
        }
        if (!last && !S_ISDIR(info.st_mode)) return fail_with(ENOTDIR);
        here.reset(next.release());
    }
}

// Directories reached lately, each with its handle. A walk asks for the
// directories above the one it is in and beside it; every handle held here
// is one descriptor less for the files being measured, so there are few.
struct cached_directory {
    std::string path;
    int fd = -1;
    listing_clock::time_point reached{};
};
constexpr std::size_t cached_handles = 16;
std::array<cached_directory, cached_handles> handles;
std::mutex handles_guard;

}  // namespace

bool link_may_be_followed(const struct stat& dir, const struct stat& link,
                          const struct stat& target) {
    const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == dir.st_uid || link.st_uid == target.st_uid;
}

int follow_entry(int dir_fd, const char* name, bool& refused) {
    refused = false;
    // Most entries are no link: one look from the directory is enough.
    if (std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0) {
        const int fd = path_handle(dir_fd, name);
        if (fd < 0) return -1;
        struct stat info;
        if (fstat(fd, &info) == 0 && !S_ISLNK(info.st_mode)) return fd;
        ::close(fd);
    }
    int links = most_links;
    return step_along(dir_fd, name, true, false, links, refused);
}

int open_host_directory(const char* host_dir, bool fresh) {
    if (host_dir[0] != '/') return fail_with(ENOENT);
    const auto now = listing_clock::now();
    {
        const std::lock_guard<std::mutex> hold(handles_guard);
        for (const cached_directory& c : handles) {
            if (c.fd < 0 || c.path != host_dir) continue;
            if (!fresh && now - c.reached <= listing_trusted_for)
                return ::fcntl(c.fd, F_DUPFD_CLOEXEC, 3);
            break;
        }
    }
    bool refused = false;
    int links = most_links;
    owned_fd reached(step_along(-1, host_dir, true, true, links, refused));
    if (reached.fd < 0) return -1;
    struct stat info;
    if (fstat(reached.fd, &info) != 0) return -1;
    if (!S_ISDIR(info.st_mode)) return fail_with(ENOTDIR);
    const int kept = ::fcntl(reached.fd, F_DUPFD_CLOEXEC, 3);
    if (kept < 0) return reached.release();  // not kept: no descriptor to spare
    const std::lock_guard<std::mutex> hold(handles_guard);
    cached_directory* slot = &handles[0];
    for (cached_directory& c : handles) {
        if (c.path == host_dir) {
            slot = &c;
            break;
        }
        if (c.fd < 0 || c.reached < slot->reached) slot = &c;
    }
    if (slot->fd >= 0) ::close(slot->fd);
    *slot = {host_dir, kept, now};
    return reached.release();
}

int stat_host_directory(const char* host_dir, struct stat& info) {
    owned_fd dir(open_host_directory(host_dir));
    if (dir.fd < 0) return -1;
    return fstat(dir.fd, &info);
}

void forget_directory_handles() {
    const std::lock_guard<std::mutex> hold(handles_guard);
    for (cached_directory& c : handles) {
        if (c.fd >= 0) ::close(c.fd);
        c = cached_directory{};
    }
}

int open_entry_for_measuring(int dir_fd, const char* name, struct stat& info, bool& refused) {
    owned_fd target(follow_entry(dir_fd, name, refused));
    if (target.fd < 0) return -1;
    if (fstat(target.fd, &info) != 0) return -1;
    if (!S_ISREG(info.st_mode)) return fail_with(EACCES);
    // Only now, on what is known to be a regular file, is it opened to be
    // read: through its handle, so nothing swapped in since is ever opened.
    char reopen[48];
    std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", target.fd);
    const int fd = ::open(reopen, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino ||
        !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return fail_with(EACCES);
    }
    info = opened;
    return fd;
}

int open_host_for_measuring(const char* host_path, struct stat& info) {
    const char* slash = std::strrchr(host_path, '/');
    if (slash == nullptr || slash[1] == '\0') return fail_with(ENOENT);
    const std::string dir(host_path, slash == host_path ? 1 : slash - host_path);
    owned_fd dir_fd(open_host_directory(dir.c_str()));
    if (dir_fd.fd < 0) return -1;
    bool refused = false;
    return open_entry_for_measuring(dir_fd.fd, slash + 1, info, refused);
}

}  // namespace platform
