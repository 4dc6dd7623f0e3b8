#include "platform/dos_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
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

// The entries that one search returns, in order. A search that lost its
// slot to a newer one is listed again and resumes by name.
struct search_listing {
    std::uint64_t generation = 0;
    std::uint64_t last_used = 0;
    std::string dir, mask;
    unsigned search_attributes = 0;
    std::vector<entry> entries;
};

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
    constexpr unsigned special = attr_hidden | attr_system | attr_directory;
    return (attributes & special & ~search) == 0;
}

std::string upper(const char* name) {
    std::string out = name;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

int list(const std::string& dir, const std::string& mask, unsigned search,
         std::vector<entry>& out) {
    out.clear();
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        // A directory that cannot be listed has nothing to be found in it.
        return errno == EMFILE || errno == ENFILE ? dos_emfile : dos_enoent;
    }
    struct stat dir_info;
    const std::uint64_t device = stat(dir.c_str(), &dir_info) == 0 ? dir_info.st_dev : 0;
    const bool dots = (search & attr_directory) != 0 && !is_drive_root(dir.c_str());
    host_path full;
    while (const dirent* e = readdir(d)) {
        const bool is_dot = std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0;
        if (is_dot) continue;
        if (!dos_name_matches(mask.c_str(), e->d_name)) continue;
        if (!join_host_path(dir.c_str(), e->d_name, full)) continue;
        struct stat info;
        if (lstat(full.data(), &info) != 0) continue;  // gone since it was listed
        const unsigned attributes = host_attributes(full.data(), e->d_name, info, device);
        if (!selected(attributes, search)) continue;
        out.push_back({upper(e->d_name), attributes});
    }
    closedir(d);
    std::sort(out.begin(), out.end(),
              [](const entry& a, const entry& b) { return a.name < b.name; });
    if (dots) {
        // As on DOS, every directory but a drive's root lists . and .. first.
        if (dos_name_matches(mask.c_str(), "..")) out.insert(out.begin(), {"..", attr_directory});
        if (dos_name_matches(mask.c_str(), ".")) out.insert(out.begin(), {".", attr_directory});
    }
    return 0;
}

int deliver(find_block& block, const search_listing& l) {
    if (block.next_index >= l.entries.size()) return dos_errno = dos_enoent;
    const entry& e = l.entries[block.next_index++];
    const std::size_t n = std::min(e.name.size(), block.name.size() - 1);
    std::memcpy(block.name.data(), e.name.data(), n);
    block.name[n] = '\0';
    block.attributes = e.attributes;
    return 0;
}

}  // namespace

bool dos_name_matches(const char* mask, const char* name) {
    if (glob(mask, name)) return true;
    // As on DOS, a mask ending in ".*" also takes a name without an extension.
    const std::size_t n = std::strlen(mask);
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
    l.dir = host.data();
    l.mask = mask;
    l.search_attributes = search_attributes;
    if (const int error = list(l.dir, mask, search_attributes, l.entries)) return dos_errno = error;
    block.listing_generation = l.generation;
    return deliver(block, l);
}

int dos_find_next(find_block& block) {
    if (const int error = take_fault(fault_op::find, false)) return dos_errno = error;
    if (block.listing_slot < 0) return dos_errno = dos_enoent;
    search_listing& l = slots[block.listing_slot];
    if (l.generation != block.listing_generation) return dos_errno = dos_enoent;
    l.last_used = ++use_counter;
    return deliver(block, l);
}

}  // namespace platform
