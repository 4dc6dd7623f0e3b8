#include "dosfs/dir_listings.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "dosfs/host_fs.h"
#include "dosfs/rw_lock.h"

namespace platform {
namespace {

// A directory's names, sorted by their upper-cased form.
struct listing_entry {
    std::string upper, name;
    unsigned char type;  // as readdir gives it
    bool operator<(const listing_entry& other) const {
        return upper != other.upper ? upper < other.upper : name < other.name;
    }
};

struct listing {
    std::string dir;
    struct timespec modified {};
    ino_t inode = 0;
    dev_t device = 0;
    listing_clock::time_point read_at{};  // when its reading began
    std::vector<listing_entry> names;
};

// A walk through a tree keeps the listings of the directories above the one
// it is in, and of those beside it it has just left.
constexpr std::size_t cached_listings = 32;
writer_first_lock guard;
std::array<listing, cached_listings> listings;
// When each listing was last checked against its directory (0: empty). Kept
// apart, so that a look-up holding the listings shared can set it.
std::array<std::atomic<listing_clock::rep>, cached_listings> checked{};

listing_clock::rep ticks(listing_clock::time_point t) {
    return t.time_since_epoch().count();
}

bool same_state(const listing& l, const struct stat& info) {
    return l.inode == info.st_ino && l.device == info.st_dev &&
           l.modified.tv_sec == info.st_mtim.tv_sec && l.modified.tv_nsec == info.st_mtim.tv_nsec;
}

bool read_listing(const std::string& dir, const struct stat& info, listing& into) {
    into.read_at = listing_clock::now();
    // Read from the directory reached by handle, and only if it is the one
    // `info` describes.
    const int reached = open_host_directory(dir.c_str());
    if (reached < 0) return false;
    const int fd = openat(reached, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(reached);
    struct stat listed;
    if (fd >= 0 &&
        (fstat(fd, &listed) != 0 || listed.st_ino != info.st_ino || listed.st_dev != info.st_dev)) {
        close(fd);
        return false;
    }
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (d == nullptr) {
        if (fd >= 0) close(fd);
        return false;
    }
    into.dir = dir;
    into.modified = info.st_mtim;
    into.inode = info.st_ino;
    into.device = info.st_dev;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        into.names.push_back({ascii_upper(e->d_name), e->d_name, e->d_type});
    }
    closedir(d);
    std::sort(into.names.begin(), into.names.end());
    return true;
}

// The one nameable entry that a DOS name component stands for, ignoring
// case and trailing dots. Two or more such entries name none of them: taking
// one would let a planted twin stand in for the file the user meant.
listing_match lookup(const listing& l, const std::string& part, std::string& found,
                     unsigned char& type) {
    const listing_entry probe{ascii_upper(without_trailing_dots(part)), std::string(), 0};
    const listing_entry* hit = nullptr;
    int matches = 0;
    for (auto it = std::lower_bound(l.names.begin(), l.names.end(), probe);
         it != l.names.end() && it->upper == probe.upper; ++it) {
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

// Puts a fresh listing in place of the directory's own, or of the one
// checked longest ago; a directory that could not be read loses its listing.
void install(listing&& fresh, bool read, const std::string& dir) {
    const std::lock_guard<writer_first_lock> alone(guard);
    std::size_t slot = cached_listings;
    for (std::size_t i = 0; i < cached_listings; ++i)
        if (listings[i].dir == dir) slot = i;
    if (!read) {
        if (slot == cached_listings) return;
        listings[slot] = listing{};
        checked[slot] = 0;
        return;
    }
    if (slot == cached_listings) {
        slot = 0;
        for (std::size_t i = 1; i < cached_listings; ++i)
            if (checked[i] < checked[slot]) slot = i;
    }
    listings[slot] = std::move(fresh);
    checked[slot] = ticks(listing_clock::now());
}

// Directories being read now: a thread that needs one of them waits for it
// rather than reading it again beside the first.
std::mutex reading_guard;
std::condition_variable read_done;
std::vector<std::string> being_read;

}  // namespace

listing_match match_in_directory(const std::string& dir, const struct stat& info,
                                 const std::string& part, listing_clock::time_point since,
                                 std::string& found, unsigned char& type) {
    for (;;) {
        {
            const std::shared_lock<writer_first_lock> hold(guard);
            for (std::size_t i = 0; i < cached_listings; ++i) {
                const listing& l = listings[i];
                if (l.dir != dir || !same_state(l, info)) continue;
                checked[i] = ticks(listing_clock::now());
                const listing_match m = lookup(l, part, found, type);
                if (m != listing_match::missing || l.read_at >= since) return m;
                break;  // read before this resolution began: read it again
            }
        }
        std::unique_lock<std::mutex> reading(reading_guard);
        if (std::find(being_read.begin(), being_read.end(), dir) == being_read.end()) break;
        // Another thread is reading it: its listing will do, once in place.
        read_done.wait(reading, [&] {
            return std::find(being_read.begin(), being_read.end(), dir) == being_read.end();
        });
    }
    {
        const std::lock_guard<std::mutex> reading(reading_guard);
        being_read.push_back(dir);
    }
    listing fresh;
    const bool read = read_listing(dir, info, fresh);
    const listing_match m = read ? lookup(fresh, part, found, type) : listing_match::missing;
    install(std::move(fresh), read, dir);
    {
        const std::lock_guard<std::mutex> reading(reading_guard);
        being_read.erase(std::find(being_read.begin(), being_read.end(), dir));
    }
    read_done.notify_all();
    return m;
}

listing_match recent_match(const std::string& dir, const std::string& part, std::string& found,
                           unsigned char& type) {
    const listing_clock::rep now = ticks(listing_clock::now());
    const auto trusted =
        std::chrono::duration_cast<listing_clock::duration>(listing_trusted_for).count();
    // Each thread looks first where its last name was found: the next name
    // is most often in the same directory.
    thread_local std::size_t hint = 0;
    const std::shared_lock<writer_first_lock> hold(guard);
    for (std::size_t k = 0; k < cached_listings; ++k) {
        const std::size_t i = (hint + k) % cached_listings;
        if (listings[i].dir != dir || now - checked[i] > trusted) continue;
        hint = i;
        return lookup(listings[i], part, found, type);
    }
    return listing_match::unknown;
}

void forget_directory_listings() {
    const std::lock_guard<writer_first_lock> alone(guard);
    for (std::size_t i = 0; i < cached_listings; ++i) {
        listings[i] = listing{};
        checked[i] = 0;
    }
}

}  // namespace platform
