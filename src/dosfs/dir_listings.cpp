#include "dosfs/dir_listings.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#include "dosfs/dir_handles.h"
#include "dosfs/dos_files.h"
#include "dosfs/dos_paths.h"
#include "dosfs/exact_names.h"
#include "dosfs/host_fs.h"
#include "dosfs/lru_table.h"
#include "dosfs/rw_lock.h"

namespace platform {
namespace {

// A walk through a tree keeps the listings of the directories above the one
// it is in, and of those beside it it has just left, and those its workers
// ahead of it resolve names in.
constexpr std::size_t cached_listings = 128;
using names_ptr = std::shared_ptr<const directory_names>;
struct kept_listing {
    names_ptr names;
    search_listing_ptr searched;  // its entries as the search gives them, once one asked
};
writer_first_lock guard;
// Each stamped when it was last checked against its directory; a look-up
// holding the listings shared stamps the one it checked.
lru_table<kept_listing, cached_listings, listing_clock::rep, true> listings;
// The look (dir_handles.h) in which each listing was last found to be its
// directory's as it is: a look-up holding the listings shared stamps it.
std::array<std::atomic<std::uint64_t>, cached_listings> checked_in{};

std::atomic<listing_read_hook> read_hook{nullptr};

listing_clock::rep ticks(listing_clock::time_point t) {
    return t.time_since_epoch().count();
}

bool same_state(const directory_names& l, const std::string& dir, const struct stat& info) {
    return l.inode == info.st_ino && l.device == info.st_dev &&
           l.modified.tv_sec == info.st_mtim.tv_sec && l.modified.tv_nsec == info.st_mtim.tv_nsec &&
           l.dir == dir;
}

// With the listings held: the slot of the listing of `dir` in the state
// `info` describes, or cached_listings.
std::size_t slot_of(const std::string& dir, const struct stat& info) {
    return listings.find([&](const kept_listing& k) {
        return k.names != nullptr && same_state(*k.names, dir, info);
    });
}

// Reads the directory reached by `handle` (-1: reached now from its path),
// and only if it is the one `info` describes: 0, or the host's errno.
int read_names(const std::string& dir, int handle, const struct stat& info, directory_names& into) {
    into.read_at = listing_clock::now();
    const int reached = handle >= 0 ? handle : open_host_directory(dir.c_str());
    if (reached < 0) return errno;
    if (const listing_read_hook hook = read_hook.load()) hook(dir.c_str());
    // A handle opened for reading (a walk's) is read through a copy of
    // itself; the directory is not opened again.
    const int flags = fcntl(reached, F_GETFL);
    const bool readable = flags >= 0 && (flags & O_PATH) == 0;
    const int fd = readable ? fcntl(reached, F_DUPFD_CLOEXEC, 3)
                            : openat(reached, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int open_error = errno;
    if (reached != handle) close(reached);
    struct stat listed;
    if (fd >= 0 &&
        (fstat(fd, &listed) != 0 || listed.st_ino != info.st_ino || listed.st_dev != info.st_dev)) {
        close(fd);
        return ENOENT;  // another directory than the one named: nothing to be found in it
    }
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (d == nullptr) {
        const int error = fd >= 0 ? errno : open_error;
        if (fd >= 0) close(fd);
        return error;
    }
    // (a copy shares its place with the handle: the reading starts at the top)
    rewinddir(d);
    into.modified = info.st_mtim;
    into.inode = info.st_ino;
    into.device = info.st_dev;
    try {
        into.dir = dir;
        errno = 0;
        while (const dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                into.names.push_back({ascii_upper(e->d_name), e->d_name, e->d_type});
            errno = 0;
        }
    } catch (const std::bad_alloc&) {
        // No memory to hold its names: a directory that cannot be read.
        closedir(d);
        return ENOMEM;
    }
    into.complete = errno == 0;
    closedir(d);
    std::sort(into.names.begin(), into.names.end(), [](const listed_name& a, const listed_name& b) {
        return a.upper != b.upper ? a.upper < b.upper : a.name < b.name;
    });
    return 0;
}

// Puts a fresh listing in place of the directory's own, or of the one
// checked longest ago; a directory that could not be read (null) loses its
// listing.
void install(const names_ptr& fresh, const std::string& dir) {
    const std::lock_guard<writer_first_lock> alone(guard);
    const auto own = [&dir](const kept_listing& k) {
        return k.names != nullptr && k.names->dir == dir;
    };
    if (fresh == nullptr) {
        const std::size_t slot = listings.find(own);
        if (slot != cached_listings) listings.clear(slot);
        return;
    }
    const std::size_t slot = listings.place_for(own);
    listings[slot] = {fresh, nullptr};
    listings.use(slot, ticks(listing_clock::now()));
    checked_in[slot].store(current_look(), std::memory_order_relaxed);
}

// Directories being read now: a thread that needs one of them waits for it
// rather than reading it again beside the first.
struct readings_in_hand {
    std::mutex guard;
    std::condition_variable done;
    std::vector<std::string> dirs;
};
readings_in_hand being_read;

// The names of `dir` as `info` has it: a kept listing that `will_do`
// accepts, else one read now from `handle` (-1: from its path). Null, with
// the host's errno in `error`, when it cannot be read.
template <typename Accept>
names_ptr names_of(const std::string& dir, const struct stat& info, int handle, Accept will_do,
                   int& error) {
    for (;;) {
        {
            const std::shared_lock<writer_first_lock> hold(guard);
            const std::size_t i = slot_of(dir, info);
            if (i != cached_listings) {
                listings.use(i, ticks(listing_clock::now()));
                checked_in[i].store(current_look(), std::memory_order_relaxed);
                if (will_do(*listings[i].names)) return listings[i].names;
            }
        }
        std::unique_lock<std::mutex> reading(being_read.guard);
        if (std::find(being_read.dirs.begin(), being_read.dirs.end(), dir) == being_read.dirs.end())
            break;
        // Another thread is reading it: its listing will do, once in place.
        being_read.done.wait(reading, [&] {
            return std::find(being_read.dirs.begin(), being_read.dirs.end(), dir) ==
                   being_read.dirs.end();
        });
    }
    {
        const std::lock_guard<std::mutex> reading(being_read.guard);
        being_read.dirs.push_back(dir);
    }
    auto fresh = std::make_shared<directory_names>();
    error = read_names(dir, handle, info, *fresh);
    const names_ptr read = error == 0 ? std::move(fresh) : nullptr;
    install(read, dir);
    {
        const std::lock_guard<std::mutex> reading(being_read.guard);
        being_read.dirs.erase(std::find(being_read.dirs.begin(), being_read.dirs.end(), dir));
    }
    being_read.done.notify_all();
    return read;
}

// The entry spelt exactly `host_name`, whatever others share its name
// ignoring case.
listing_match exact_lookup(const directory_names& l, const std::string& host_name,
                           std::string& found, unsigned char& type) {
    for (const listed_name& n : l.names) {
        if (n.name != host_name) continue;
        found = n.name;
        type = n.type;
        return listing_match::found;
    }
    return listing_match::missing;
}

// The one nameable entry that a DOS name component stands for, ignoring
// case and trailing dots. Two or more such entries name none of them: taking
// one would let a planted twin stand in for the file the user meant.
listing_match lookup(const directory_names& l, const std::string& part, std::string& found,
                     unsigned char& type) {
    if (std::string exact; host_name_of_exact_step(part, exact))
        return exact_lookup(l, exact, found, type);
    const std::string upper = ascii_upper(without_trailing_dots(part));
    const listed_name* hit = nullptr;
    int matches = 0;
    for (auto it = std::lower_bound(
             l.names.begin(), l.names.end(), upper,
             [](const listed_name&n, const std::string&key) { return n.upper < key; });
         it != l.names.end() && it->upper == upper; ++it) {
        if (!dos_can_name(it->name)) continue;
        hit = &*it;
        ++matches;
    }
    if (matches > 1) return listing_match::ambiguous;
    if (matches == 0) return listing_match::missing;
    found = hit->name;
    type = hit->type;
    return listing_match::found;
}

// Each entry of a listing looked at from the directory `handle` itself, not
// along its whole path: false when its entries cannot be looked at.
bool look_at_entries(const names_ptr& names, int handle, const struct stat& info,
                     search_listing& out) {
    out.names = names;
    const std::vector<listed_name>& all = names->names;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const listed_name& n = all[i];
        struct stat entry_info;
        if (fstatat(handle, n.name.c_str(), &entry_info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != EACCES) continue;  // gone since it was listed
            // A directory whose entries cannot be looked at cannot be walked.
            return false;
        }
        // (as long a host path as resolution gives)
        if (names->dir.size() + n.name.size() + 2 > static_cast<std::size_t>(host_path_max))
            continue;
        const std::string full = names->dir + (names->dir.back() == '/' ? "" : "/") + n.name;
        unsigned attributes =
            host_attributes(handle, full.c_str(), n.name.c_str(), entry_info, info.st_dev);
        const bool twin = (i > 0 && all[i - 1].upper == n.upper) ||
                          (i + 1 < all.size() && all[i + 1].upper == n.upper);
        if (twin || !dos_can_name(n.name)) attributes |= attr_unnameable;
        out.entries.push_back(
            {static_cast<std::uint32_t>(i), attributes, entry_info.st_dev, entry_info.st_ino});
    }
    return true;
}

}  // namespace

listing_match match_in_directory(const std::string& dir, const struct stat& info,
                                 const std::string& part, listing_clock::time_point since,
                                 std::string& found, unsigned char& type) {
    int error = 0;
    // A name missing from a listing read before this resolution began is
    // looked for in the directory read again.
    const names_ptr names = names_of(
        dir, info, -1,
        [&](const directory_names& l) {
            return l.read_at >= since || lookup(l, part, found, type) != listing_match::missing;
        },
        error);
    if (names == nullptr) return listing_match::missing;
    return lookup(*names, part, found, type);
}

int listing_for_search(const std::string& dir, int handle, const struct stat& info,
                       search_listing_ptr& out, bool& unreadable) {
    unreadable = false;
    {
        const std::shared_lock<writer_first_lock> hold(guard);
        const std::size_t i = slot_of(dir, info);
        if (i != cached_listings && listings[i].searched != nullptr) {
            listings.use(i, ticks(listing_clock::now()));
            out = listings[i].searched;
            return 0;
        }
    }
    int error = 0;
    const names_ptr names = names_of(
        dir, info, handle, [](const directory_names&) { return true; }, error);
    if (names == nullptr) {
        if (error == EMFILE || error == ENFILE) return dos_emfile;
        // Gone since it was named: nothing to be found in it, nothing missed.
        unreadable = error != ENOENT && error != ENOTDIR;
        return dos_enoent;
    }
    search_listing_ptr searched;
    try {
        auto entries = std::make_shared<search_listing>();
        if (names->complete && look_at_entries(names, handle, info, *entries))
            searched = std::move(entries);
    } catch (const std::bad_alloc&) {
        // No memory to hold its entries: as a directory that cannot be read.
    }
    if (searched == nullptr) {
        unreadable = true;
        return dos_enoent;
    }
    out = std::move(searched);
    const std::lock_guard<writer_first_lock> alone(guard);
    for (kept_listing& k : listings)
        if (k.names == names) k.searched = out;
    return 0;
}

listing_match match_in_this_look(const std::string& dir, const std::string& part,
                                 std::string& found, unsigned char& type) {
    const std::uint64_t look = current_look();
    if (look == 0) return listing_match::unchecked;
    // Each thread looks first where its last name was found: the next name
    // is most often in the same directory.
    thread_local std::size_t hint = 0;
    const std::shared_lock<writer_first_lock> hold(guard);
    for (std::size_t k = 0; k < cached_listings; ++k) {
        const std::size_t i = (hint + k) % cached_listings;
        const names_ptr& names = listings[i].names;
        if (names == nullptr || names->dir != dir) continue;
        if (checked_in[i].load(std::memory_order_relaxed) != look) return listing_match::unchecked;
        hint = i;
        return lookup(*names, part, found, type);
    }
    return listing_match::unchecked;
}

void set_listing_read_hook(listing_read_hook hook) {
    read_hook = hook;
}

void forget_directory_listings() {
    const std::lock_guard<writer_first_lock> alone(guard);
    listings.clear();
}

}  // namespace platform
