#include "dosfs/dir_handles.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "dosfs/dir_listings.h"
#include "dosfs/lru_table.h"
#include "dosfs/rw_lock.h"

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
// directories above the one it is in and beside it, and its workers for
// those of the files up to 256 entries ahead, tens of directories in a tree
// of small ones (/usr: sixteen handles were reached again 130,000 times over
// 17,000 directories, each time holding the others' look-ups back). Every
// handle held here is one descriptor less for the files being measured, so
// a low open-file limit keeps fewer (handles_the_limit_allows). Each is
// stamped when it was reached, and the one reached longest ago makes way
// for a new one.
struct cached_directory {
    std::string path;
    int fd = -1;
};
constexpr std::size_t cached_handles = 64;
lru_table<cached_directory, cached_handles, listing_clock::time_point> handles;
// Looked in holding it shared (the handle found is used while it is held, so
// no descriptor is copied for each file), changed holding it alone.
writer_first_lock handles_guard;

// The directories walks stand in now, by their host paths: each good as long
// as its walk holds it, however long that is.
struct lent_directory {
    std::string path;
    int fd = -1;
};
constexpr std::size_t lent_handles = 64;
std::array<lent_directory, lent_handles> lent;

// With the handles held: the lent directory that is `wanted` or the nearest
// above it, or null; `exact` says which.
const lent_directory* nearest_lent(std::string_view wanted, bool& exact) {
    const lent_directory* nearest = nullptr;
    exact = false;
    for (const lent_directory& l : lent) {
        if (l.fd < 0) continue;
        if (l.path == wanted) {
            exact = true;
            return &l;
        }
        const std::size_t n = l.path.size();
        if ((nearest == nullptr || n > nearest->path.size()) && n < wanted.size() &&
            wanted.compare(0, n, l.path) == 0 && (wanted[n] == '/' || l.path == "/"))
            nearest = &l;
    }
    return nearest;
}

// How many handles may be kept: none under a low open-file limit, where
// every descriptor is wanted for the files themselves.
std::size_t handles_the_limit_allows() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return cached_handles;
    const rlim_t spare = limit.rlim_cur > 24 ? (limit.rlim_cur - 24) / 8 : 0;
    return static_cast<std::size_t>(std::min<rlim_t>(spare, cached_handles));
}

// Calls `use` with a descriptor of the host directory: a cached one while
// it is trusted, else one reached now. Its result, or -1 with errno.
template <typename Use>
int with_host_directory(const char* host_dir, Use use) {
    {
        const std::shared_lock<writer_first_lock> hold(handles_guard);
        bool exact = false;
        const lent_directory* held = nearest_lent(host_dir, exact);
        if (exact) return use(held->fd);
        const auto now = listing_clock::now();
        for (std::size_t i = 0; i < cached_handles; ++i)
            if (handles[i].fd >= 0 && handles[i].path == host_dir &&
                now - handles.stamp(i) <= listing_trusted_for)
                return use(handles[i].fd);
    }
    owned_fd dir(open_host_directory(host_dir));
    if (dir.fd < 0) return -1;
    return use(dir.fd);
}

}  // namespace

bool link_may_be_followed(const struct stat& dir, const struct stat& link,
                          const struct stat& target) {
    const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == dir.st_uid || link.st_uid == target.st_uid;
}

int follow_entry(int dir_fd, const char* name, bool& refused, struct stat* info, file_meta* link) {
    refused = false;
    struct stat seen;
    // Most entries are no link: one look from the directory is enough.
    if (std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0) {
        const int fd = path_handle(dir_fd, name);
        if (fd < 0) return -1;
        if (fstat(fd, &seen) == 0 && !S_ISLNK(seen.st_mode)) {
            if (info != nullptr) *info = seen;
            return fd;
        }
        if (link != nullptr && S_ISLNK(seen.st_mode)) {
            std::array<char, 4096> text;
            const ssize_t n = readlinkat(fd, "", text.data(), text.size());
            if (n >= 0) note_link_text(text.data(), static_cast<std::size_t>(n), *link);
        }
        ::close(fd);
    }
    int links = most_links;
    owned_fd reached(step_along(dir_fd, name, true, false, links, refused));
    if (reached.fd < 0 || fstat(reached.fd, &seen) != 0) return -1;
    if (info != nullptr) *info = seen;
    return reached.release();
}

int open_host_directory(const char* host_dir, bool fresh) {
    if (host_dir[0] != '/') return fail_with(ENOENT);
    const auto now = listing_clock::now();
    // Reached afresh from /, or else from the nearest directory above it
    // that was reached within the trusted time.
    owned_fd start(-1);
    const char* rest = host_dir;
    if (!fresh) {
        const std::shared_lock<writer_first_lock> hold(handles_guard);
        const std::string_view wanted(host_dir);
        bool exact = false;
        const lent_directory* held = nearest_lent(wanted, exact);
        if (exact) return ::fcntl(held->fd, F_DUPFD_CLOEXEC, 3);
        const std::string* nearest_path = held != nullptr ? &held->path : nullptr;
        int nearest_fd = held != nullptr ? held->fd : -1;
        for (std::size_t i = 0; i < cached_handles; ++i) {
            const cached_directory& c = handles[i];
            if (c.fd < 0 || now - handles.stamp(i) > listing_trusted_for) continue;
            if (c.path == wanted) return ::fcntl(c.fd, F_DUPFD_CLOEXEC, 3);
            const std::size_t n = c.path.size();
            if ((nearest_path == nullptr || n > nearest_path->size()) && n < wanted.size() &&
                wanted.compare(0, n, c.path) == 0 && (wanted[n] == '/' || c.path == "/")) {
                nearest_path = &c.path;
                nearest_fd = c.fd;
            }
        }
        if (nearest_fd >= 0) start.reset(::fcntl(nearest_fd, F_DUPFD_CLOEXEC, 3));
        // (relative to it: without the slash that follows it)
        if (start.fd >= 0) {
            const std::size_t n = nearest_path->size();
            rest = host_dir + n + (wanted[n] == '/' ? 1 : 0);
        }
    }
    bool refused = false;
    int links = most_links;
    owned_fd reached(step_along(start.fd, rest, true, true, links, refused));
    if (reached.fd < 0) return -1;
    struct stat info;
    if (fstat(reached.fd, &info) != 0) return -1;
    if (!S_ISDIR(info.st_mode)) return fail_with(ENOTDIR);
    const std::size_t room = handles_the_limit_allows();
    if (room == 0) return reached.release();
    const int kept = ::fcntl(reached.fd, F_DUPFD_CLOEXEC, 3);
    if (kept < 0) return reached.release();  // not kept: no descriptor to spare
    const std::lock_guard<writer_first_lock> alone(handles_guard);
    for (std::size_t i = room; i < cached_handles; ++i) {
        if (handles[i].fd >= 0) ::close(handles[i].fd);
        handles.clear(i);
    }
    std::size_t slot =
        handles.find([host_dir](const cached_directory& c) { return c.path == host_dir; });
    if (slot >= room) slot = handles.oldest(room);
    if (handles[slot].fd >= 0) ::close(handles[slot].fd);
    handles[slot] = {host_dir, kept};
    handles.use(slot, now);
    return reached.release();
}

int stat_host_directory(const char* host_dir, struct stat& info) {
    return with_host_directory(host_dir, [&info](int dir) { return fstat(dir, &info); });
}

bool lend_directory_handle(const char* host_dir, int fd) {
    // Under a low open-file limit nothing is kept, and nothing is lent either:
    // the walk lets its handles go as it needs descriptors.
    if (handles_the_limit_allows() == 0) return false;
    const std::lock_guard<writer_first_lock> alone(handles_guard);
    for (lent_directory& l : lent) {
        if (l.fd >= 0) continue;
        l.path = host_dir;
        l.fd = fd;
        return true;
    }
    return false;
}

void hand_over_directory_handle(const char* host_dir, int fd) {
    const std::size_t room = handles_the_limit_allows();
    const std::lock_guard<writer_first_lock> alone(handles_guard);
    for (lent_directory& l : lent)
        if (l.fd == fd) l = {};
    if (room == 0) {
        ::close(fd);
        return;
    }
    std::size_t slot =
        handles.find([host_dir](const cached_directory& c) { return c.path == host_dir; });
    if (slot >= room) slot = handles.oldest(room);
    if (handles[slot].fd >= 0) ::close(handles[slot].fd);
    handles[slot] = {host_dir, fd};
    handles.use(slot, listing_clock::now());
}

void forget_directory_handles() {
    const std::lock_guard<writer_first_lock> alone(handles_guard);
    for (std::size_t i = 0; i < cached_handles; ++i) {
        if (handles[i].fd >= 0) ::close(handles[i].fd);
        handles.clear(i);
    }
}

namespace {

// The O_PATH handle of the entry `name` of `dir_fd`, once it is known to be
// a regular file; -1 with errno (EACCES for anything else).
int regular_entry_handle(int dir_fd, const char* name, struct stat& info, bool& refused,
                         file_meta* link = nullptr) {
    owned_fd target(follow_entry(dir_fd, name, refused, &info, link));
    if (target.fd < 0) return -1;
    if (!S_ISREG(info.st_mode)) return fail_with(EACCES);
    return target.release();
}

// Opens for reading what the handle `target` holds, and nothing swapped in
// since: a regular file is reached through the handle, never by a name.
int reopen_for_reading(int target, struct stat& info) {
    char reopen[48];
    std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", target);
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

int open_host_regular(const char* host_path, struct stat& info, file_meta* meta);

}  // namespace

int open_host_for_measuring(const char* host_path, struct stat& info, file_meta* meta) {
    if (meta != nullptr) *meta = file_meta{};
    const int fd = open_host_regular(host_path, info, meta);
    // What is known of the file comes from the descriptor that is measured.
    if (fd >= 0 && meta != nullptr && !take_file_meta(fd, *meta)) meta->known = false;
    return fd;
}

namespace {

int open_host_regular(const char* host_path, struct stat& info, file_meta* meta) {
    const char* slash = std::strrchr(host_path, '/');
    if (slash == nullptr || slash[1] == '\0') return fail_with(ENOENT);
    const std::string dir(host_path, slash == host_path ? 1 : slash - host_path);
    bool refused = false;
    const auto entry_handle = [&](int dir_fd) {
        if (meta != nullptr) *meta = file_meta{};  // tried again: what the last try saw goes
        return regular_entry_handle(dir_fd, slash + 1, info, refused, meta);
    };
    // The directory's handle is let go before the file is opened to be read,
    // so that a file never needs more than two descriptors at once.
    owned_fd target(with_host_directory(dir.c_str(), entry_handle));
    if (target.fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        // The handles kept are descriptors the file may need.
        forget_directory_handles();
        target.reset(with_host_directory(dir.c_str(), entry_handle));
    }
    if (target.fd < 0) return -1;
    const int fd = reopen_for_reading(target.fd, info);
    if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
    forget_directory_handles();
    return reopen_for_reading(target.fd, info);
}

}  // namespace

}  // namespace platform
