#include "dosfs/tree_walk.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "dosfs/dir_handles.h"
#include "dosfs/dos_files.h"
#include "dosfs/host_fs.h"

namespace platform {
namespace {

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// How many directories a walk keeps open: an eighth of what the open-file
// limit leaves beyond the program's own, and never fewer than the top and
// the one it stands in. The files being measured need the rest.
std::size_t handles_a_walk_keeps() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 64;
    const rlim_t spare = limit.rlim_cur > 24 ? (limit.rlim_cur - 24) / 8 : 0;
    return static_cast<std::size_t>(std::clamp<rlim_t>(spare, 2, 64));
}

bool is_open_file_limit(int error) {
    return error == EMFILE || error == ENFILE;
}

std::string joined(const std::string& dir, const char* name) {
    return dir + (dir.back() == '/' ? "" : "/") + name;
}

// The walk's top directory opened for reading: from its parent, reached by
// handle, without following it; a top that is itself a link is followed
// within the rule for links, as every path the user names is.
int open_top_directory(const std::string& host) {
    if (host == "/") return ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::size_t slash = host.find_last_of('/');
    const std::string parent = slash == 0 ? std::string("/") : host.substr(0, slash);
    const int parent_fd = open_host_directory(parent.c_str(), true);
    if (parent_fd < 0) return -1;
    int fd = ::openat(parent_fd, host.c_str() + slash + 1, directory_flags);
    const int error = errno;
    ::close(parent_fd);
    if (fd >= 0 || (error != ELOOP && error != ENOTDIR)) {
        errno = error;
        return fd;
    }
    const int reached = open_host_directory(host.c_str(), true);
    if (reached < 0) return -1;
    fd = ::openat(reached, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int open_error = errno;
    ::close(reached);
    errno = open_error;
    return fd;
}

}  // namespace

int tree_walk::list(level& l, listing_refusal& refused) {
    struct stat info;
    if (fstat(l.fd, &info) != 0 || !S_ISDIR(info.st_mode)) return dos_enoent;
    l.device = info.st_dev;
    l.inode = info.st_ino;
    if (on_pseudo_filesystem(l.host.c_str(), info.st_dev)) {
        refused = listing_refusal::system;
        return dos_enoent;
    }
    bool unreadable = false;
    const int result = listing_for_search(l.host, l.fd, info, l.listing, unreadable);
    if (unreadable) refused = listing_refusal::unreadable;
    return result;
}

int tree_walk::open_top(const char* host_dir, listing_refusal& refused) {
    close_all();
    refused = listing_refusal::none;
    budget_ = handles_a_walk_keeps();
    level top;
    top.host = host_dir;
    if (top.host.empty() || top.host[0] != '/') return dos_enoent;
    top.fd = open_top_directory(top.host);
    if (top.fd < 0) {
        if (is_open_file_limit(errno)) return dos_emfile;
        if (errno == EACCES) refused = listing_refusal::unreadable;
        return dos_enoent;
    }
    levels_.push_back(std::move(top));
    if (const int result = list(levels_.back(), refused)) {
        close_all();
        return result;
    }
    lend_directory_handle(levels_.back().host.c_str(), levels_.back().fd);
    return 0;
}

int tree_walk::reach(std::size_t at, std::size_t& failed) {
    if (levels_[at].fd >= 0 || at == 0) return levels_[at].fd;
    std::size_t from = at;
    while (levels_[from - 1].fd < 0) --from;  // the top is always held
    for (std::size_t i = from; i <= at; ++i) {
        level& l = levels_[i];
        const int fd = ::openat(levels_[i - 1].fd, l.name.c_str(), directory_flags);
        struct stat info;
        if (fd >= 0 &&
            (fstat(fd, &info) != 0 || info.st_dev != l.device || info.st_ino != l.inode)) {
            ::close(fd);
            errno = ENOENT;
        } else if (fd >= 0) {
            l.fd = fd;
            lend_directory_handle(l.host.c_str(), l.fd);
            // A directory on the way is not kept.
            if (i > from) let_go(levels_[i - 1]);
            continue;
        }
        failed = i;
        return -1;
    }
    return levels_[at].fd;
}

void tree_walk::let_go(level& l) {
    if (l.fd < 0) return;
    hand_over_directory_handle(l.host.c_str(), l.fd);
    l.fd = -1;
}

// The deepest handles above the one the walk stands in go first: the top,
// where every re-reaching starts, stays.
void tree_walk::keep_within_budget() {
    std::size_t held = 0;
    for (const level& l : levels_) held += l.fd >= 0 ? 1 : 0;
    for (std::size_t at = levels_.size() - 1; held > budget_ && at-- > 1;) {
        if (levels_[at].fd < 0) continue;
        let_go(levels_[at]);
        --held;
    }
}

int tree_walk::enter(const held_search& entry, listing_refusal& refused) {
    refused = listing_refusal::none;
    std::size_t failed = 0;
    const int parent = reach(depth(), failed);
    if (parent < 0) return dos_enoent;
    const std::string host = joined(levels_.back().host, entry.host_name.data());
    int fd = ::openat(parent, entry.host_name.data(), directory_flags);
    if (fd < 0 && is_open_file_limit(errno)) {
        // Let every handle between the top and here go, and try once more.
        for (std::size_t at = 1; at + 1 < levels_.size(); ++at) let_go(levels_[at]);
        fd = ::openat(reach(depth(), failed), entry.host_name.data(), directory_flags);
    }
    if (fd < 0) {
        const int error = errno;
        if (is_open_file_limit(error)) return dos_emfile;
        // A link or a file in its place: not the directory listed.
        if (error == ELOOP || error == ENOTDIR) return swapped_directory;
        if (error != ENOENT) refused = listing_refusal::unreadable;
        return dos_enoent;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_dev != entry.found.entry_device ||
        info.st_ino != entry.found.entry_inode) {
        ::close(fd);
        return swapped_directory;
    }
    level child;
    child.fd = fd;
    child.host = host;
    child.name = entry.host_name.data();
    levels_.push_back(std::move(child));
    if (const int error = list(levels_.back(), refused)) {
        leave();
        return error;
    }
    lend_directory_handle(host.c_str(), fd);
    keep_within_budget();
    return 0;
}

void tree_walk::leave() {
    if (levels_.empty()) return;
    let_go(levels_.back());
    levels_.pop_back();
}

bool tree_walk::over_budget() const {
    std::size_t held = 0;
    for (const level& l : levels_) held += l.fd >= 0 ? 1 : 0;
    return held > budget_;
}

std::size_t tree_walk::first_gone() {
    for (std::size_t at = 1; at < levels_.size(); ++at) {
        std::size_t failed = 0;
        const int parent = reach(at - 1, failed);
        if (parent < 0) return failed;
        // The one above it is no longer needed to reach the rest.
        if (at >= 3 && at - 2 < depth() && over_budget()) let_go(levels_[at - 2]);
        struct stat info;
        if (fstatat(parent, levels_[at].name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            info.st_dev != levels_[at].device || info.st_ino != levels_[at].inode)
            return at;
    }
    keep_within_budget();
    return 0;
}

bool tree_walk::list_again() {
    level& l = levels_.back();
    std::size_t failed = 0;
    if (reach(depth(), failed) < 0) return false;
    struct stat info;
    if (fstat(l.fd, &info) != 0) return false;
    search_listing_ptr fresh;
    bool unreadable = false;
    if (listing_for_search(l.host, l.fd, info, fresh, unreadable) != 0) return false;
    l.listing = std::move(fresh);
    return true;
}

void tree_walk::close_all() {
    while (!levels_.empty()) leave();
}

}  // namespace platform
