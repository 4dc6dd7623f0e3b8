#include "dosfs/dir_handles.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "dosfs/dir_listings.h"
#include "dosfs/host_fs.h"
#include "dosfs/lru_table.h"
#include "dosfs/rw_lock.h"
#include "dosfs/special_entries.h"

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
// a low open-file limit keeps fewer (handles_the_limit_allows); the one used
// longest ago makes way for a new one.
//
// A handle is used again for its path only while no one but root and this
// user can have changed where that path leads: every directory on the way
// from / holds the next one's entry where others cannot rename or remove it
// (`held`). Time says nothing of that; a handle not held is reached again.
struct cached_directory {
    std::string path;
    int fd = -1;
    bool held = false;
    std::uint64_t look = 0;  // the look it was reached in: held only within it
    // Its fstat when reached: its owner and mode (which only root and this
    // user can change, while it is held) decide whose its entries are.
    struct stat info {};
    // Its own entries are beyond others' reach too: a name listed in it as a
    // regular file is still that file when it is opened.
    bool entries_held = false;
};
constexpr std::size_t cached_handles = 256;

// The directories walks stand in now, by their host paths: each good as long
// as its walk holds it, however long that is.
struct lent_directory {
    std::string path;
    int fd = -1;
    bool held = false;  // as a kept handle is
    bool entries_held = false;
    struct stat info {};  // its fstat when lent
};
constexpr std::size_t lent_handles = 64;

// The handles kept and lent, and what decides how many: one cache, looked
// in holding `guard` shared (the handle found is used while it is held, so
// no descriptor is copied for each file), changed holding it alone.
struct kept_directories {
    lru_table<cached_directory, cached_handles, std::uint64_t, true> table;
    std::atomic<std::uint64_t> uses{0};
    writer_first_lock guard;
    std::array<lent_directory, lent_handles> lent;
    // The open-file limit as it was when the handles were last forgotten:
    // read once, not at each directory (tests and the user change it between
    // runs, and every run starts with the handles forgotten).
    std::atomic<long> limit_seen{-1};
};
kept_directories directory_handles;

// With the handles held: the lent directory that is `wanted` or the nearest
// above it, or null; `exact` says which.
const lent_directory* nearest_lent(std::string_view wanted, bool& exact) {
    const lent_directory* nearest = nullptr;
    exact = false;
    for (const lent_directory& l : directory_handles.lent) {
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
    long known = directory_handles.limit_seen.load(std::memory_order_relaxed);
    if (known < 0) {
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
            known = static_cast<long>(cached_handles);
        } else {
            const rlim_t spare = limit.rlim_cur > 24 ? (limit.rlim_cur - 24) / 8 : 0;
            known = static_cast<long>(std::min<rlim_t>(spare, cached_handles));
        }
        directory_handles.limit_seen.store(known, std::memory_order_relaxed);
    }
    return static_cast<std::size_t>(known);
}

// Closes the kept handles, and keeps none until they are next forgotten:
// the open-file limit leaves no descriptor for them now.
void give_back_kept_handles() {
    const std::lock_guard<writer_first_lock> alone(directory_handles.guard);
    for (std::size_t i = 0; i < cached_handles; ++i) {
        if (directory_handles.table[i].fd >= 0) ::close(directory_handles.table[i].fd);
        directory_handles.table.clear(i);
    }
    directory_handles.limit_seen.store(0, std::memory_order_relaxed);
}

// Whether the entry `child` of the directory `dir` stays where it is but by
// root's or this user's doing: `dir` is beyond others' writing, or sticky
// with `child` root's or this user's (which others may then not rename).
bool entry_held(const struct stat& dir, const struct stat& child) {
    if (!others_may_write(dir)) return true;
    const bool sticky = (dir.st_mode & S_ISVTX) != 0;
    return sticky && (child.st_uid == 0 || child.st_uid == geteuid());
}

// The look in force (0: none), the last one begun, and how many runs hold it.
struct look_state {
    std::atomic<std::uint64_t> now{0};
    std::atomic<std::uint64_t> last{0};
    std::atomic<int> holders{0};
};
look_state looks;

bool held_now(const cached_directory& c) {
    const std::uint64_t look = looks.now.load(std::memory_order_relaxed);
    return c.fd >= 0 && c.held && look != 0 && c.look == look;
}

// A directory handle and what may be trusted of it.
struct reached_directory {
    int fd = -1;
    bool held = false;
    bool entries_held = false;
    struct stat info {};
};

reached_directory reached_as(int fd, bool held, bool entries_held, const struct stat* info) {
    reached_directory r;
    r.fd = fd;
    r.held = held;
    r.entries_held = entries_held;
    if (info != nullptr) r.info = *info;
    return r;
}

// With the handles held alone: keeps `fd` (a copy of it) as the handle of
// `host_dir`, in place of its own older self or of the one used longest ago.
void keep_handle(const std::string& host_dir, const reached_directory& reached, std::size_t room) {
    for (std::size_t i = room; i < cached_handles; ++i) {
        if (directory_handles.table[i].fd >= 0) ::close(directory_handles.table[i].fd);
        directory_handles.table.clear(i);
    }
    std::size_t slot = directory_handles.table.find(
        [&host_dir](const cached_directory& c) { return c.path == host_dir; });
    if (slot >= room) slot = directory_handles.table.oldest(room);
    if (directory_handles.table[slot].fd >= 0) ::close(directory_handles.table[slot].fd);
    cached_directory& c = directory_handles.table[slot];
    c.path = host_dir;
    c.fd = reached.fd;
    c.held = reached.held;
    c.look = looks.now.load(std::memory_order_relaxed);
    c.info = reached.info;
    c.entries_held = reached.entries_held;
    directory_handles.table.use(slot, ++directory_handles.uses);
}

// Calls `use` with a descriptor of the host directory, and whether a name
// its listing gives as a regular file may be opened as one: a lent or held
// handle, else one reached now. Its result, or -1 with errno.
template <typename Use>
int with_host_directory(const char* host_dir, Use use) {
    {
        const std::shared_lock<writer_first_lock> hold(directory_handles.guard);
        bool exact = false;
        const lent_directory* held = nearest_lent(host_dir, exact);
        if (exact) return use(held->fd, held->entries_held, held->held);
        for (std::size_t i = 0; i < cached_handles; ++i)
            if (held_now(directory_handles.table[i]) && directory_handles.table[i].path == host_dir)
                return use(directory_handles.table[i].fd, directory_handles.table[i].entries_held,
                           true);
    }
    bool entries_held = false, held = false;
    owned_fd dir(open_host_directory(host_dir, false, &entries_held, &held));
    if (dir.fd < 0) return -1;
    return use(dir.fd, entries_held, held);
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
    // Most entries are no link: one look from the directory is enough. A
    // link is followed from its text, read from the handle it was looked at
    // by, as step_along follows one.
    if (std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0) {
        owned_fd fd(path_handle(dir_fd, name));
        if (fd.fd < 0 || fstat(fd.fd, &seen) != 0) return -1;
        if (!S_ISLNK(seen.st_mode)) {
            if (info != nullptr) *info = seen;
            return fd.release();
        }
        std::array<char, 4096> text;
        const ssize_t n = readlinkat(fd.fd, "", text.data(), text.size());
        if (n < 0) return -1;
        if (static_cast<std::size_t>(n) >= text.size()) return fail_with(ENAMETOOLONG);
        if (link != nullptr) note_link_text(text.data(), static_cast<std::size_t>(n), *link);
        int links = most_links - 1;
        owned_fd reached(step_along(dir_fd,
                                    std::string_view(text.data(), static_cast<std::size_t>(n)),
                                    true, false, links, refused));
        struct stat dir_info, target_info;
        if (reached.fd < 0 || fstat(dir_fd, &dir_info) != 0 || fstat(reached.fd, &target_info) != 0)
            return -1;
        if (!link_may_be_followed(dir_info, seen, target_info)) {
            refused = true;
            return fail_with(EACCES);
        }
        if (info != nullptr) *info = target_info;
        return reached.release();
    }
    int links = most_links;
    owned_fd reached(step_along(dir_fd, name, true, false, links, refused));
    if (reached.fd < 0 || fstat(reached.fd, &seen) != 0) return -1;
    if (info != nullptr) *info = seen;
    return reached.release();
}

namespace {

// Reaches `rest` from `start` (its fstat: `start_info`, `start_held` whether
// it is held) one directory at a time, each kept as it is reached, so that
// the next directory below is one step from it. A link on the way is
// followed by step_along, and what lies beyond it is held by no one.
reached_directory reach_below(owned_fd& start, struct stat start_info, bool start_held,
                              std::string path, std::string_view rest) {
    owned_fd here(start.release());
    bool held = start_held;
    const std::size_t room = handles_the_limit_allows();
    for (;;) {
        while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
        if (rest.empty()) break;
        std::size_t end = rest.find('/');
        if (end == std::string_view::npos) end = rest.size();
        const std::string name(rest.substr(0, end));
        rest.remove_prefix(end);
        if (name == "." || name == "..") {
            // Not one step below: the rest is followed as written.
            bool refused = false;
            int links = most_links;
            const std::string whole = name + std::string(rest);
            owned_fd reached(step_along(here.fd, whole, true, true, links, refused));
            struct stat info;
            if (reached.fd < 0 || fstat(reached.fd, &info) != 0)
                return reached_as(-1, false, false, nullptr);
            if (!S_ISDIR(info.st_mode))
                return reached_as(fail_with(ENOTDIR), false, false, nullptr);
            return reached_as(reached.release(), false, false, &info);
        }
        // Opened to be read where it may be: its listing is read from this
        // very handle. O_DIRECTORY refuses anything else unopened.
        owned_fd next(
            ::openat(here.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0 && (errno == EMFILE || errno == ENFILE)) {
            // The handles kept are descriptors this step needs.
            give_back_kept_handles();
            next.reset(
                ::openat(here.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (next.fd < 0 && errno != ENOENT) next.reset(path_handle(here.fd, name.c_str()));
        if (next.fd < 0) return reached_as(-1, false, false, nullptr);
        struct stat info;
        if (fstat(next.fd, &info) != 0) return reached_as(-1, false, false, nullptr);
        if (!S_ISDIR(info.st_mode)) {
            if (!S_ISLNK(info.st_mode))
                return reached_as(fail_with(ENOTDIR), false, false, nullptr);
            bool refused = false;
            int links = most_links;
            const std::string whole = name + std::string(rest);
            owned_fd reached(step_along(here.fd, whole, true, true, links, refused));
            if (reached.fd < 0 || fstat(reached.fd, &info) != 0)
                return reached_as(-1, false, false, nullptr);
            if (!S_ISDIR(info.st_mode))
                return reached_as(fail_with(ENOTDIR), false, false, nullptr);
            return reached_as(reached.release(), false, false, &info);
        }
        held = held && entry_held(start_info, info);
        if (path.back() != '/') path += '/';
        path += name;
        start_info = info;
        here.reset(next.release());
        if (held && room > 0 && !rest.empty()) {
            const int kept = ::fcntl(here.fd, F_DUPFD_CLOEXEC, 3);
            if (kept >= 0) {
                const std::lock_guard<writer_first_lock> alone(directory_handles.guard);
                keep_handle(path, reached_as(kept, true, !others_may_write(info), &info), room);
            }
        }
    }
    return reached_as(here.release(), held, held && !others_may_write(start_info), &start_info);
}

}  // namespace

int open_host_directory(const char* host_dir, bool fresh, bool* entries_held, bool* held,
                        struct stat* reached_info) {
    if (entries_held != nullptr) *entries_held = false;
    if (held != nullptr) *held = false;
    if (host_dir[0] != '/') return fail_with(ENOENT);
    // Reached afresh from /, or else from the nearest directory above it
    // that a walk lends or that is held.
    owned_fd start(-1);
    std::string start_path = "/";
    bool start_held = true;
    struct stat start_info;
    bool start_known = false;
    const char* rest = host_dir;
    if (!fresh) {
        const std::shared_lock<writer_first_lock> hold(directory_handles.guard);
        const std::string_view wanted(host_dir);
        bool exact = false;
        const lent_directory* lent_one = nearest_lent(wanted, exact);
        if (exact) {
            if (entries_held != nullptr) *entries_held = lent_one->entries_held;
            if (held != nullptr) *held = lent_one->held;
            const int fd = ::fcntl(lent_one->fd, F_DUPFD_CLOEXEC, 3);
            if (fd >= 0 && reached_info != nullptr && fstat(fd, reached_info) != 0) {
                ::close(fd);
                return -1;
            }
            return fd;
        }
        const std::string* nearest_path = lent_one != nullptr ? &lent_one->path : nullptr;
        int nearest_fd = lent_one != nullptr ? lent_one->fd : -1;
        bool nearest_held = lent_one != nullptr && lent_one->held;
        for (std::size_t i = 0; i < cached_handles; ++i) {
            const cached_directory& c = directory_handles.table[i];
            if (!held_now(c)) continue;
            if (c.path == wanted) {
                if (entries_held != nullptr) *entries_held = c.entries_held;
                if (held != nullptr) *held = true;
                directory_handles.table.use(i, ++directory_handles.uses);
                const int fd = ::fcntl(c.fd, F_DUPFD_CLOEXEC, 3);
                if (fd >= 0 && reached_info != nullptr && fstat(fd, reached_info) != 0) {
                    ::close(fd);
                    return -1;
                }
                return fd;
            }
            const std::size_t n = c.path.size();
            if ((nearest_path == nullptr || n > nearest_path->size()) && n < wanted.size() &&
                wanted.compare(0, n, c.path) == 0 && (wanted[n] == '/' || c.path == "/")) {
                nearest_path = &c.path;
                nearest_fd = c.fd;
                nearest_held = true;
                start_info = c.info;
            }
        }
        if (lent_one != nullptr && nearest_fd == lent_one->fd) start_info = lent_one->info;
        start_known = nearest_fd >= 0;
        if (nearest_fd >= 0) start.reset(::fcntl(nearest_fd, F_DUPFD_CLOEXEC, 3));
        if (start.fd >= 0) {
            // (relative to it: without the slash that follows it)
            const std::size_t n = nearest_path->size();
            rest = host_dir + n + (wanted[n] == '/' ? 1 : 0);
            start_path = *nearest_path;
            start_held = nearest_held;
        }
    }
    if (start.fd < 0) {
        start.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        start_known = false;
    }
    if (start.fd < 0 || (!start_known && fstat(start.fd, &start_info) != 0)) return -1;
    reached_directory reached = reach_below(start, start_info, start_held, start_path, rest);
    if (reached.fd < 0) return -1;
    if (entries_held != nullptr) *entries_held = reached.entries_held;
    if (held != nullptr) *held = reached.held;
    if (reached_info != nullptr) *reached_info = reached.info;
    const std::size_t room = handles_the_limit_allows();
    if (room == 0) return reached.fd;
    const int kept = ::fcntl(reached.fd, F_DUPFD_CLOEXEC, 3);
    if (kept < 0) return reached.fd;  // not kept: no descriptor to spare
    const std::lock_guard<writer_first_lock> alone(directory_handles.guard);
    keep_handle(host_dir, reached_as(kept, reached.held, reached.entries_held, &reached.info),
                room);
    return reached.fd;
}

std::uint64_t current_look() {
    return looks.now.load(std::memory_order_relaxed);
}

bool held_in_this_look(const char* host_dir) {
    const std::shared_lock<writer_first_lock> hold(directory_handles.guard);
    bool exact = false;
    const lent_directory* lent_one = nearest_lent(host_dir, exact);
    if (exact) return lent_one->held && current_look() != 0;
    for (const cached_directory& c : directory_handles.table)
        if (held_now(c) && c.path == host_dir) return true;
    return false;
}

void begin_new_look() {
    if (looks.now.load(std::memory_order_relaxed) != 0)
        looks.now.store(looks.last.fetch_add(1) + 1, std::memory_order_relaxed);
}

directory_look::directory_look() {
    if (looks.holders.fetch_add(1) == 0)
        looks.now.store(looks.last.fetch_add(1) + 1, std::memory_order_relaxed);
}

directory_look::~directory_look() {
    if (looks.holders.fetch_sub(1) == 1) looks.now.store(0, std::memory_order_relaxed);
}

int stat_host_directory(const char* host_dir, struct stat& info, bool* held) {
    bool was_held = false;
    int looked = 1;
    {
        const std::shared_lock<writer_first_lock> hold(directory_handles.guard);
        bool exact = false;
        const lent_directory* lent_one = nearest_lent(host_dir, exact);
        if (exact) {
            was_held = lent_one->held;
            looked = fstat(lent_one->fd, &info);
        }
        for (std::size_t i = 0; looked == 1 && i < cached_handles; ++i)
            if (held_now(directory_handles.table[i]) &&
                directory_handles.table[i].path == host_dir) {
                was_held = true;
                looked = fstat(directory_handles.table[i].fd, &info);
            }
    }
    if (looked == 1) {
        // Reached now: what reaching it looked at is how it is.
        owned_fd dir(open_host_directory(host_dir, false, nullptr, &was_held, &info));
        looked = dir.fd < 0 ? -1 : 0;
    }
    if (held != nullptr) *held = looked == 0 && was_held;
    if (looked != 0 || info.st_nlink > 0) return looked;
    // Removed since it was reached: whatever stands at its path now is looked at.
    forget_directory_handle(host_dir);
    owned_fd dir(open_host_directory(host_dir, true));
    if (dir.fd < 0) return -1;
    return fstat(dir.fd, &info);
}

namespace {

// With the handles held alone: whether what the walk lends as `host_dir`
// (`info`) is held, as its parent (lent, or kept held) holds its entry.
bool held_below_parent(const char* host_dir, const struct stat& info) {
    const char* slash = std::strrchr(host_dir, '/');
    if (slash == nullptr) return false;
    if (slash == host_dir && host_dir[1] == '\0') return true;  // the root itself
    const std::string parent(host_dir, slash == host_dir ? 1 : slash - host_dir);
    int parent_fd = -1;
    bool parent_held = false;
    for (const lent_directory& l : directory_handles.lent)
        if (l.fd >= 0 && l.path == parent) {
            parent_fd = l.fd;
            parent_held = l.held;
        }
    for (std::size_t i = 0; parent_fd < 0 && i < cached_handles; ++i)
        if (held_now(directory_handles.table[i]) && directory_handles.table[i].path == parent) {
            parent_fd = directory_handles.table[i].fd;
            parent_held = directory_handles.table[i].held;
        }
    struct stat parent_info;
    if (parent_fd < 0 || !parent_held || fstat(parent_fd, &parent_info) != 0) return false;
    return entry_held(parent_info, info);
}

}  // namespace

bool lend_directory_handle(const char* host_dir, int fd) {
    // Under a low open-file limit nothing is kept, and nothing is lent either:
    // the walk lets its handles go as it needs descriptors.
    if (handles_the_limit_allows() == 0) return false;
    struct stat info;
    if (fstat(fd, &info) != 0) return false;
    const std::lock_guard<writer_first_lock> alone(directory_handles.guard);
    for (lent_directory& l : directory_handles.lent) {
        if (l.fd >= 0) continue;
        l.path = host_dir;
        l.fd = fd;
        l.held = held_below_parent(host_dir, info);
        l.entries_held = !others_may_write(info);
        l.info = info;
        return true;
    }
    return false;
}

void hand_over_directory_handle(const char* host_dir, int fd) {
    const std::size_t room = handles_the_limit_allows();
    const std::lock_guard<writer_first_lock> alone(directory_handles.guard);
    reached_directory handed = reached_as(fd, false, false, nullptr);
    bool was_lent = false;
    for (lent_directory& l : directory_handles.lent)
        if (l.fd == fd) {
            handed = reached_as(fd, l.held, l.entries_held, &l.info);
            was_lent = true;
            l = {};
        }
    // (a handle not lent is kept, held by no one)
    if (!was_lent) handed.held = false;
    if (room == 0) {
        ::close(fd);
        return;
    }
    keep_handle(host_dir, handed, room);
}

void forget_directory_handle(const char* host_dir) {
    const std::lock_guard<writer_first_lock> alone(directory_handles.guard);
    for (std::size_t i = 0; i < cached_handles; ++i) {
        if (directory_handles.table[i].fd < 0 || directory_handles.table[i].path != host_dir)
            continue;
        ::close(directory_handles.table[i].fd);
        directory_handles.table.clear(i);
    }
}

void forget_directory_handles() {
    const std::lock_guard<writer_first_lock> alone(directory_handles.guard);
    for (std::size_t i = 0; i < cached_handles; ++i) {
        if (directory_handles.table[i].fd >= 0) ::close(directory_handles.table[i].fd);
        directory_handles.table.clear(i);
    }
    directory_handles.limit_seen.store(-1, std::memory_order_relaxed);
}

namespace {

// The O_PATH handle of the entry `name` of `dir_fd`, once it is known to be
// a regular file; -1 with errno (EACCES for anything else).
int regular_entry_handle(int dir_fd, const char* name, struct stat& info, bool& refused,
                         file_meta* link = nullptr, bool* not_regular = nullptr) {
    owned_fd target(follow_entry(dir_fd, name, refused, &info, link));
    if (target.fd < 0) return -1;
    if (!S_ISREG(info.st_mode)) {
        if (not_regular != nullptr) *not_regular = true;
        return fail_with(EACCES);
    }
    return target.release();
}

// An entry that is no regular file to read, or a link that leads to none
// (gone, a loop, a directory, a device, a pseudo file system's file), is
// looked at unopened and measured as no bytes (special_entries.h); one
// refused by the link rule, or that cannot be looked at, stays a failure.
int special_entry_instead(int dir_fd, const char* name, bool not_regular, struct stat& info,
                          file_meta* meta) {
    const int error = errno;
    if (!not_regular && error != ENOENT && error != ELOOP && error != ENOTDIR)
        return fail_with(error);
    const int fd = look_at_special_entry(dir_fd, name, false, error, info, meta);
    if (fd < 0 && errno == ENOENT) errno = error;
    return fd;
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

int open_host_regular(const char* host_path, struct stat& info, file_meta* meta,
                      bool listed_regular);

}  // namespace

int open_host_for_measuring(const char* host_path, struct stat& info, file_meta* meta,
                            bool listed_regular) {
    if (meta != nullptr) *meta = file_meta{};
    const int fd = open_host_regular(host_path, info, meta, listed_regular);
    // What is known of the file comes from the descriptor that is measured.
    if (fd >= 0 && meta != nullptr) {
        take_file_meta(fd, info, *meta);
        note_host_path(host_path, *meta);
    }
    return fd;
}

namespace {

// The file `name` of a directory whose entries only root and this user can
// change, which its listing gave as a regular file: opened by its name, one
// open and one look. A link there now is opened the careful way (-1 with
// ELOOP); anything else but a regular file is refused.
int open_listed_regular(int dir_fd, const char* name, struct stat& info) {
    owned_fd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.fd < 0) return -1;
    if (fstat(fd.fd, &info) != 0) return -1;
    if (!S_ISREG(info.st_mode)) return fail_with(EACCES);
    return fd.release();
}

int open_host_regular(const char* host_path, struct stat& info, file_meta* meta,
                      bool listed_regular) {
    const char* slash = std::strrchr(host_path, '/');
    if (slash == nullptr || slash[1] == '\0') return fail_with(ENOENT);
    const std::string dir(host_path, slash == host_path ? 1 : slash - host_path);
    bool refused = false;
    bool readable = false;
    const auto entry_handle = [&](int dir_fd, bool entries_held, bool) {
        if (meta != nullptr) *meta = file_meta{};  // tried again: what the last try saw goes
        readable = false;
        if (listed_regular && entries_held) {
            const int fd = open_listed_regular(dir_fd, slash + 1, info);
            if (fd >= 0 || errno != ELOOP) {
                readable = fd >= 0;
                return fd;
            }
        }
        bool not_regular = false;
        const int fd = regular_entry_handle(dir_fd, slash + 1, info, refused, meta, &not_regular);
        const bool pseudo_target = fd >= 0 && meta != nullptr && meta->via_link &&
                                   on_pseudo_filesystem(host_path, info.st_dev);
        if (pseudo_target) ::close(fd);
        if ((fd >= 0 && !pseudo_target) || refused) return fd;
        const int special =
            special_entry_instead(dir_fd, slash + 1, not_regular || pseudo_target, info, meta);
        readable = special >= 0;
        return special;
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
    if (readable) return target.release();
    const int fd = reopen_for_reading(target.fd, info);
    if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
    forget_directory_handles();
    return reopen_for_reading(target.fd, info);
}

}  // namespace

}  // namespace platform
