#include "dosfs/dos_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dosfs/dos_files.h"
#include "dosfs/dos_paths.h"
#include "dosfs/host_fs.h"

namespace platform {
namespace {

struct entry {
    std::string upper, name;      // the upper-cased name, and the host's
    unsigned attributes;          // attr_unnameable included
    std::uint64_t device, inode;  // as the listing saw it (a link: the link)
};

// Everything a directory holds but . and .., sorted by upper-cased name (and
// by host name among names that differ only in case), each entry looked at
// once. It is kept while the directory is unchanged (same device, inode and
// modification time), so a walk lists each directory once, however often it
// comes back to it.
struct directory_listing {
    std::string dir;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};
    bool dots = false;  // lists . and .. (every directory but a drive's root)
    std::vector<entry> entries;
};
using listing_ptr = std::shared_ptr<const directory_listing>;

// What one search returns: the entries of a listing that its mask and
// attribute select, shared by every search that asks the same.
struct selection {
    listing_ptr listing;
    std::string mask;
    unsigned search_attributes = 0;
    bool dot = false, dot_dot = false;
    std::vector<std::uint32_t> picks;
};
using selection_ptr = std::shared_ptr<const selection>;

// One search's place. A search that lost its slot to a newer one is listed
// again and resumes by name.
struct search_slot {
    std::uint64_t generation = 0;
    std::uint64_t last_used = 0;
    selection_ptr results;
};

constexpr int search_slots = 64;
std::array<search_slot, search_slots> slots;
std::uint64_t generation_counter = 0;
std::uint64_t use_counter = 0;

// Kept the longest since they were last used, so that the directory a walk
// keeps coming back to stays however many subdirectories it has.
constexpr std::size_t kept_count = 16;
template <typename T>
struct kept_item {
    T item;
    std::uint64_t last_used = 0;
};
std::array<kept_item<listing_ptr>, kept_count> kept_listings;
std::array<kept_item<selection_ptr>, kept_count> kept_selections;
std::uint64_t keep_clock = 0;

template <typename T>
void keep(std::array<kept_item<T>, kept_count>& kept, const T& item) {
    kept_item<T>* oldest = &kept[0];
    for (kept_item<T>& k : kept)
        if (k.last_used < oldest->last_used) oldest = &k;
    *oldest = {item, ++keep_clock};
}

// The slot that has waited longest since it was last used: the searches a
// caller is still stepping through are always the recent ones.
int least_recently_used_slot() {
    int oldest = 0;
    for (int i = 1; i < search_slots; ++i)
        if (slots[i].last_used < slots[oldest].last_used) oldest = i;
    return oldest;
}

char upper_of(unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

bool glob(const char* mask, const char* name) {
    // Iterative '*' and '?' matching with one backtrack point, ignoring ASCII case.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        const auto m = static_cast<unsigned char>(*mask);
        const auto n = static_cast<unsigned char>(*name);
        if (m == '*') {
            star = mask++;
            resume = name;
        } else if (m == '?' || (m != '\0' && upper_of(m) == upper_of(n))) {
            ++mask;
            ++name;
        } else if (star != nullptr) {
            mask = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*mask == '*') ++mask;
    return *mask == '\0';
}

bool selected(unsigned attributes, unsigned search) {
    constexpr unsigned special = attr_hidden | attr_system | attr_directory | attr_unnameable |
                                 attr_pseudo | attr_refused_link;
    // A pseudo file system's entry is asked for by its own bit, not by the system bit.
    if ((attributes & attr_pseudo) != 0) attributes &= ~attr_system;
    return (attributes & special & ~search) == 0;
}

bool same_state(const directory_listing& l, const std::string& dir, const struct stat& info) {
    return l.inode == info.st_ino && l.device == info.st_dev &&
           l.modified.tv_sec == info.st_mtim.tv_sec && l.modified.tv_nsec == info.st_mtim.tv_nsec &&
           l.dir == dir;
}

// Reads a directory: 0 with its listing, or a DOS error number with
// `refused` saying why a directory that is there could not be listed.
int read_listing(const std::string& dir, int dir_handle, const struct stat& info, listing_ptr& out,
                 listing_refusal& refused) {
    const int fd = openat(dir_handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (d == nullptr) {
        if (fd >= 0) close(fd);
        if (errno == EMFILE || errno == ENFILE) return dos_emfile;
        // Gone since it was named: nothing to be found in it, nothing missed.
        if (errno != ENOENT && errno != ENOTDIR) refused = listing_refusal::unreadable;
        return dos_enoent;
    }
    auto listing = std::make_shared<directory_listing>();
    listing->dir = dir;
    listing->device = info.st_dev;
    listing->inode = info.st_ino;
    listing->modified = info.st_mtim;
    listing->dots = !is_drive_root(dir.c_str());
    std::vector<entry>& entries = listing->entries;
    errno = 0;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            entries.push_back({ascii_upper(e->d_name), e->d_name, 0, 0, 0});
        errno = 0;
    }
    const int read_error = errno;
    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
        return a.upper != b.upper ? a.upper < b.upper : a.name < b.name;
    });
    // Each entry is looked at from the directory itself, not along its whole path.
    const int dir_fd = dirfd(d);
    host_path full;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entry& e = entries[i];
        struct stat entry_info;
        if (fstatat(dir_fd, e.name.c_str(), &entry_info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != EACCES) continue;  // gone since it was listed
            // A directory whose entries cannot be looked at cannot be walked.
            closedir(d);
            refused = listing_refusal::unreadable;
            return dos_enoent;
        }
        if (!join_host_path(dir.c_str(), e.name.c_str(), full)) continue;
        e.attributes =
            host_attributes(dir_fd, full.data(), e.name.c_str(), entry_info, info.st_dev);
        e.device = entry_info.st_dev;
        e.inode = entry_info.st_ino;
        const bool twin = (i > 0 && entries[i - 1].upper == e.upper) ||
                          (i + 1 < entries.size() && entries[i + 1].upper == e.upper);
        if (twin || !dos_can_name(e.name)) e.attributes |= attr_unnameable;
        if (kept != i) entries[kept] = std::move(e);
        ++kept;
    }
    entries.resize(kept);
    closedir(d);
    if (read_error != 0) {
        refused = listing_refusal::unreadable;
        return dos_enoent;
    }
    out = std::move(listing);
    return 0;
}

// The listing of a directory: a kept one while it is unchanged, else a new one.
int listing_for(const std::string& dir, listing_ptr& out, listing_refusal& refused) {
    // Reached by handle now, from /: a directory swapped for a link since it
    // was named is refused, or is another directory than the one listed.
    const int handle = open_host_directory(dir.c_str(), true);
    if (handle < 0) {
        if (errno == EMFILE || errno == ENFILE) return dos_emfile;
        if (errno == EACCES) refused = listing_refusal::unreadable;
        return dos_enoent;
    }
    struct stat info;
    int result = 0;
    if (fstat(handle, &info) != 0 || !S_ISDIR(info.st_mode)) {
        result = dos_enoent;
    } else if (on_pseudo_filesystem(dir.c_str(), info.st_dev)) {
        refused = listing_refusal::system;
        result = dos_enoent;
    } else {
        result = 1;
        for (kept_item<listing_ptr>& k : kept_listings) {
            if (k.item == nullptr || !same_state(*k.item, dir, info)) continue;
            k.last_used = ++keep_clock;
            out = k.item;
            result = 0;
            break;
        }
        if (result == 1) {
            result = read_listing(dir, handle, info, out, refused);
            if (result == 0) keep(kept_listings, out);
        }
    }
    close(handle);
    return result;
}

int selection_for(const std::string& dir, const std::string& mask, unsigned search,
                  selection_ptr& out, listing_refusal& refused) {
    refused = listing_refusal::none;
    listing_ptr listing;
    if (const int error = listing_for(dir, listing, refused)) return error;
    for (kept_item<selection_ptr>& k : kept_selections) {
        if (k.item == nullptr || k.item->listing != listing ||
            k.item->search_attributes != search || k.item->mask != mask)
            continue;
        k.last_used = ++keep_clock;
        out = k.item;
        return 0;
    }
    auto fresh = std::make_shared<selection>();
    fresh->listing = listing;
    fresh->mask = mask;
    fresh->search_attributes = search;
    // As on DOS, a search for directories lists . and .. first.
    const bool dots = listing->dots && (search & attr_directory) != 0;
    fresh->dot = dots && dos_name_matches(mask.c_str(), ".");
    fresh->dot_dot = dots && dos_name_matches(mask.c_str(), "..");
    const std::vector<entry>& entries = listing->entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!selected(entries[i].attributes, search)) continue;
        if (!dos_name_matches(mask.c_str(), entries[i].name.c_str())) continue;
        fresh->picks.push_back(static_cast<std::uint32_t>(i));
    }
    out = fresh;
    keep(kept_selections, out);
    return 0;
}

void copy_name(find_block& block, const std::string& name) {
    const std::size_t n = std::min(name.size(), block.name.size() - 1);
    std::memcpy(block.name.data(), name.data(), n);
    block.name[n] = '\0';
}

int deliver(find_block& block, const selection& s) {
    std::size_t at = block.next_index++;
    if (s.dot && at-- == 0) {
        copy_name(block, ".");
        block.attributes = attr_directory;
        return 0;
    }
    if (s.dot_dot && at-- == 0) {
        copy_name(block, "..");
        block.attributes = attr_directory;
        return 0;
    }
    if (at >= s.picks.size()) return dos_errno = dos_enoent;
    const entry& e = s.listing->entries[s.picks[at]];
    block.attributes = e.attributes;
    block.entry_device = e.device;
    block.entry_inode = e.inode;
    // An entry no DOS path can name goes under its host name.
    copy_name(block, (e.attributes & attr_unnameable) != 0 ? e.name : e.upper);
    return 0;
}

}  // namespace

bool dos_name_matches(const char* mask, const char* name) {
    const std::size_t n = std::strlen(mask);
    // As on DOS, a mask ending in a bare "." ("*.", "README.") takes only
    // names without an extension.
    if (n >= 2 && mask[n - 1] == '.' && mask[n - 2] != '.') {
        if (std::strchr(name, '.') != nullptr) return false;
        const std::string stem(mask, n - 1);
        return glob(stem.c_str(), name);
    }
    if (glob(mask, name)) return true;
    // As on DOS, a mask ending in ".*" also takes a name without an extension.
    if (n >= 2 && mask[n - 2] == '.' && mask[n - 1] == '*' && std::strchr(name, '.') == nullptr) {
        const std::string stem(mask, n - 2);
        return glob(stem.c_str(), name);
    }
    return false;
}

int dos_find_first(const char* pattern, unsigned search_attributes, find_block& block) {
    block = find_block{};
    if (const int error = take_fault(fault_op::find, false)) return dos_errno = error;
    // The last component is the mask; the rest names the directory.
    const char* cut = pattern;
    for (const char* p = pattern; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/' || (p == pattern + 1 && *p == ':')) cut = p + 1;
    const std::string dir_part(pattern, cut);
    const std::string mask = cut;
    host_path host;
    const std::string dir_to_resolve = dir_part.empty() ? "." : dir_part;
    if (const int error = resolve_dos_path(dir_to_resolve.c_str(), host)) return dos_errno = error;
    const int slot = least_recently_used_slot();
    search_slot& l = slots[slot];
    block.listing_slot = slot;
    l.generation = ++generation_counter;
    l.last_used = ++use_counter;
    l.results.reset();
    if (const int error =
            selection_for(host.data(), mask, search_attributes, l.results, block.refused))
        return dos_errno = error;
    block.listing_generation = l.generation;
    block.directory_device = l.results->listing->device;
    block.directory_inode = l.results->listing->inode;
    return deliver(block, *l.results);
}

int dos_find_seek(find_block& block, const char* name) {
    if (const int error = take_fault(fault_op::find, false)) return dos_errno = error;
    if (std::strcmp(block.name.data(), name) == 0) return 0;
    if (block.listing_slot < 0) return dos_errno = dos_enoent;
    search_slot& l = slots[block.listing_slot];
    if (l.generation != block.listing_generation || l.results == nullptr)
        return dos_errno = dos_enoent;
    l.last_used = ++use_counter;
    const selection& s = *l.results;
    const std::size_t dots = (s.dot ? 1 : 0) + (s.dot_dot ? 1 : 0);
    // The picks stand in the order of their upper-cased names.
    const std::string key = ascii_upper(name);
    const std::vector<entry>& entries = s.listing->entries;
    auto it = std::lower_bound(
        s.picks.begin(), s.picks.end(), key,
        [&entries](std::uint32_t i, const std::string& k) { return entries[i].upper < k; });
    for (; it != s.picks.end() && entries[*it].upper == key; ++it) {
        const std::size_t index = dots + static_cast<std::size_t>(it - s.picks.begin());
        if (index < block.next_index) continue;  // behind the search: find next never comes back
        block.next_index = index;
        deliver(block, s);
        if (std::strcmp(block.name.data(), name) == 0) return 0;
    }
    // Not there (gone, or renamed): find next goes on with the entries that
    // sort after it, as it would have had it still been there.
    while (it != s.picks.end() && entries[*it].upper == key) ++it;
    block.next_index =
        std::max(block.next_index, dots + static_cast<std::size_t>(it - s.picks.begin()));
    return dos_errno = dos_enoent;
}

void forget_listings() {
    for (auto& k : kept_listings) k = {};
    for (auto& k : kept_selections) k = {};
}

int dos_find_next(find_block& block) {
    if (const int error = take_fault(fault_op::find, false)) return dos_errno = error;
    if (block.listing_slot < 0) return dos_errno = dos_enoent;
    search_slot& l = slots[block.listing_slot];
    if (l.generation != block.listing_generation || l.results == nullptr)
        return dos_errno = dos_enoent;
    l.last_used = ++use_counter;
    return deliver(block, *l.results);
}

}  // namespace platform
