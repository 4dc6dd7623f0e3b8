#include "platform/dos_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/host_fs.h"

namespace platform {
namespace {

struct entry {
    std::string name;  // upper-cased
    unsigned attributes;
};

using entries_ptr = std::shared_ptr<const std::vector<entry>>;

// The entries that one search returns, in order, shared with every other
// search of the same directory, mask and attribute. A search that lost its
// slot to a newer one is listed again and resumes by name.
struct search_listing {
    std::uint64_t generation = 0;
    std::uint64_t last_used = 0;
    entries_ptr entries;
};

// Listings kept while their directory is unchanged (same device, inode and
// modification time), so that a walk that comes back up a directory, as it
// does after each subdirectory, never lists it again however large it is.
struct kept_listing {
    std::string dir, mask;
    unsigned search_attributes = 0;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};
    std::uint64_t last_used = 0;
    entries_ptr entries;
};
constexpr std::size_t kept_listings = 16;
std::array<kept_listing, kept_listings> kept;

constexpr int search_slots = 64;
std::array<search_listing, search_slots> slots;
std::uint64_t generation_counter = 0;
std::uint64_t use_counter = 0;

// The slot that has waited longest since it was last used: the searches a
// caller is still stepping through are always the recent ones.
int least_recently_used_slot() {
    int oldest = 0;
    for (int i = 1; i < search_slots; ++i)
        if (slots[i].last_used < slots[oldest].last_used) oldest = i;
    return oldest;
}

bool glob(const char* mask, const char* name) {
    // Iterative '*' and '?' matching with one backtrack point.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        const auto m = static_cast<unsigned char>(*mask);
        const auto n = static_cast<unsigned char>(*name);
        if (m == '*') {
            star = mask++;
            resume = name;
        } else if (m == '?' || (m != '\0' && std::toupper(m) == std::toupper(n))) {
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
    constexpr unsigned special = attr_hidden | attr_system | attr_directory | attr_unnameable;
    return (attributes & special & ~search) == 0;
}

struct host_entry {
    std::string upper, name;
};

// The directory's entries without . and .., sorted by upper-cased name (and
// by host name among names that differ only in case).
int read_entries(const std::string& dir, std::vector<host_entry>& out) {
    out.clear();
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return errno;
    errno = 0;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            out.push_back({ascii_upper(e->d_name), e->d_name});
        errno = 0;
    }
    const int error = errno;
    closedir(d);
    std::sort(out.begin(), out.end(), [](const host_entry& a, const host_entry& b) {
        return a.upper != b.upper ? a.upper < b.upper : a.name < b.name;
    });
    return error;
}

int list(const std::string& dir, const std::string& mask, unsigned search, std::vector<entry>& out,
         listing_refusal& refused) {
    out.clear();
    refused = listing_refusal::none;
    struct stat dir_info;
    if (stat(dir.c_str(), &dir_info) != 0 || !S_ISDIR(dir_info.st_mode)) return dos_enoent;
    if (on_pseudo_filesystem(dir.c_str(), dir_info.st_dev)) {
        refused = listing_refusal::system;
        return dos_enoent;
    }
    std::vector<host_entry> names;
    if (const int error = read_entries(dir, names)) {
        if (error == EMFILE || error == ENFILE) return dos_emfile;
        // Gone since it was named: nothing to be found in it, nothing missed.
        if (error != ENOENT && error != ENOTDIR) refused = listing_refusal::unreadable;
        return dos_enoent;
    }
    const bool dots = (search & attr_directory) != 0 && !is_drive_root(dir.c_str());
    host_path full;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const host_entry& e = names[i];
        if (!dos_name_matches(mask.c_str(), e.name.c_str())) continue;
        if (!join_host_path(dir.c_str(), e.name.c_str(), full)) continue;
        struct stat info;
        if (lstat(full.data(), &info) != 0) {
            // A directory whose entries cannot be looked at cannot be walked.
            if (errno == EACCES) {
                refused = listing_refusal::unreadable;
                out.clear();
                return dos_enoent;
            }
            continue;  // gone since it was listed
        }
        unsigned attributes = host_attributes(full.data(), e.name.c_str(), info, dir_info.st_dev);
        const bool twin = (i > 0 && names[i - 1].upper == e.upper) ||
                          (i + 1 < names.size() && names[i + 1].upper == e.upper);
        if (twin || !dos_can_name(e.name)) attributes |= attr_unnameable;
        if (!selected(attributes, search)) continue;
        out.push_back({(attributes & attr_unnameable) != 0 ? e.name : e.upper, attributes});
    }
    if (dots) {
        // As on DOS, every directory but a drive's root lists . and .. first.
        if (dos_name_matches(mask.c_str(), "..")) out.insert(out.begin(), {"..", attr_directory});
        if (dos_name_matches(mask.c_str(), ".")) out.insert(out.begin(), {".", attr_directory});
    }
    return 0;
}

// The listing of a directory for a mask and attribute: a kept one while the
// directory is unchanged, else a new one. 0, or a DOS error number.
int listing_for(const std::string& dir, const std::string& mask, unsigned search, entries_ptr& out,
                listing_refusal& refused) {
    refused = listing_refusal::none;
    struct stat info;
    const bool known = stat(dir.c_str(), &info) == 0;
    static std::uint64_t clock = 0;
    if (known) {
        for (kept_listing& k : kept) {
            if (k.entries == nullptr || k.search_attributes != search || k.inode != info.st_ino ||
                k.device != info.st_dev || k.modified.tv_sec != info.st_mtim.tv_sec ||
                k.modified.tv_nsec != info.st_mtim.tv_nsec || k.dir != dir || k.mask != mask)
                continue;
            k.last_used = ++clock;
            out = k.entries;
            return 0;
        }
    }
    auto fresh = std::make_shared<std::vector<entry>>();
    if (const int error = list(dir, mask, search, *fresh, refused)) return error;
    out = fresh;
    if (!known) return 0;
    kept_listing* oldest = &kept[0];
    for (kept_listing& k : kept)
        if (k.last_used < oldest->last_used) oldest = &k;
    *oldest = {dir, mask, search, info.st_dev, info.st_ino, info.st_mtim, ++clock, out};
    return 0;
}

int deliver(find_block& block, const search_listing& l) {
    if (block.next_index >= l.entries->size()) return dos_errno = dos_enoent;
    const entry& e = (*l.entries)[block.next_index++];
    const std::size_t n = std::min(e.name.size(), block.name.size() - 1);
    std::memcpy(block.name.data(), e.name.data(), n);
    block.name[n] = '\0';
    block.attributes = e.attributes;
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
    search_listing& l = slots[slot];
    block.listing_slot = slot;
    l.generation = ++generation_counter;
    l.last_used = ++use_counter;
    l.entries.reset();
    if (const int error =
            listing_for(host.data(), mask, search_attributes, l.entries, block.refused))
        return dos_errno = error;
    block.listing_generation = l.generation;
    return deliver(block, l);
}

void forget_listings() {
    for (kept_listing& k : kept) k = kept_listing{};
}

int dos_find_next(find_block& block) {
    if (const int error = take_fault(fault_op::find, false)) return dos_errno = error;
    if (block.listing_slot < 0) return dos_errno = dos_enoent;
    search_listing& l = slots[block.listing_slot];
    if (l.generation != block.listing_generation || l.entries == nullptr)
        return dos_errno = dos_enoent;
    l.last_used = ++use_counter;
    return deliver(block, l);
}

}  // namespace platform
