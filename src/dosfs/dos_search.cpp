#include "dosfs/dos_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dosfs/dir_listings.h"
#include "dosfs/dos_files.h"
#include "dosfs/dos_paths.h"
#include "dosfs/exact_names.h"
#include "dosfs/file_calls.h"
#include "dosfs/host_fs.h"
#include "dosfs/lru_table.h"
#include "dosfs/split_path.h"

namespace platform {

// What one search returns: the entries of a listing that its mask and
// attribute select, shared by every search that asks the same.
struct search_selection {
    search_listing_ptr listing;
    std::string mask;
    unsigned search_attributes = 0;
    bool dot = false, dot_dot = false;
    std::vector<std::uint32_t> picks;
};

namespace {

using selection = search_selection;
using selection_ptr = std::shared_ptr<const selection>;

// One search's place. A search that lost its slot to a newer one is listed
// again and resumes by name. The slot reused is the one that has waited
// longest since it was last used: the searches a caller is still stepping
// through are always the recent ones.
struct search_slot {
    std::uint64_t generation = 0;
    selection_ptr results;
};

lru_table<search_slot, 64> slots;
std::uint64_t generation_counter = 0;

// Kept the longest since they were last used, so that the directory a walk
// keeps coming back to keeps its selections however many subdirectories it
// has.
lru_table<selection_ptr, 16> kept_selections;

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
    // An entry recorded as what it is, asked for by its own bit, is given whatever else it is.
    if ((attributes & search & attr_special) != 0) return true;
    // A pseudo file system's entry is asked for by its own bit, not by the system bit.
    if ((attributes & attr_pseudo) != 0) attributes &= ~attr_system;
    return (attributes & special & ~search) == 0;
}

// The listing of a directory as the search gives it, kept while the
// directory is unchanged.
int listing_for(const std::string& dir, search_listing_ptr& out, listing_refusal& refused) {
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
        bool unreadable = false;
        result = listing_for_search(dir, handle, info, out, unreadable);
        if (unreadable) refused = listing_refusal::unreadable;
    }
    close(handle);
    return result;
}

// The entries of `listing` that `mask` and `search` select; . and .. first
// when `dots`.
void select_from(const search_listing_ptr& listing, const std::string& mask, unsigned search,
                 bool dots, selection_ptr& out) {
    auto fresh = std::make_shared<selection>();
    fresh->listing = listing;
    fresh->mask = mask;
    fresh->search_attributes = search;
    fresh->dot = dots && dos_name_matches(mask.c_str(), ".");
    fresh->dot_dot = dots && dos_name_matches(mask.c_str(), "..");
    const std::vector<searched_entry>& entries = listing->entries;
    // A mask that is an exact host name takes the one entry spelt so.
    std::string exact;
    const bool by_host_name = host_name_of_exact_step(mask, exact);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!selected(entries[i].attributes, search)) continue;
        const std::string& name = listing->name_of(entries[i]).name;
        if (by_host_name ? name != exact : !dos_name_matches(mask.c_str(), name.c_str())) continue;
        fresh->picks.push_back(static_cast<std::uint32_t>(i));
    }
    out = fresh;
}

int selection_for(const std::string& dir, const std::string& mask, unsigned search,
                  selection_ptr& out, listing_refusal& refused) {
    refused = listing_refusal::none;
    search_listing_ptr listing;
    if (const int error = listing_for(dir, listing, refused)) return error;
    const std::size_t kept = kept_selections.find([&](const selection_ptr& k) {
        return k != nullptr && k->listing == listing && k->search_attributes == search &&
               k->mask == mask;
    });
    if (kept != kept_selections.size) {
        kept_selections.use(kept);
        out = kept_selections[kept];
        return 0;
    }
    // As on DOS, a search for directories lists . and .. first.
    // (in every directory but a drive's root)
    const bool dots = (search & attr_directory) != 0 && !is_drive_root(dir.c_str());
    select_from(listing, mask, search, dots, out);
    const std::size_t place = kept_selections.oldest();
    kept_selections[place] = out;
    kept_selections.use(place);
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
    const searched_entry& e = s.listing->entries[s.picks[at]];
    block.attributes = e.attributes;
    block.entry_device = e.device;
    block.entry_inode = e.inode;
    // An entry no DOS path can name goes under its host name.
    const listed_name& n = s.listing->name_of(e);
    copy_name(block, (e.attributes & attr_unnameable) != 0 ? n.name : n.upper);
    return 0;
}

}  // namespace

bool dos_name_matches(const char* mask, const char* name) {
    const std::size_t n = std::strlen(mask);
    // As on DOS, a mask ending in a bare "." ("*.", "README.") takes only
    // names without an extension. A name's leading dots are part of the
    // name: ".bashrc" has none.
    if (n >= 2 && mask[n - 1] == '.' && mask[n - 2] != '.') {
        if (name_extension(name) != nullptr) return false;
        const std::string stem(mask, n - 1);
        return glob(stem.c_str(), name);
    }
    if (glob(mask, name)) return true;
    // As on DOS, a mask ending in ".*" also takes a name without an extension.
    if (n >= 2 && mask[n - 2] == '.' && mask[n - 1] == '*' && name_extension(name) == nullptr) {
        const std::string stem(mask, n - 2);
        return glob(stem.c_str(), name);
    }
    return false;
}

namespace {

int find_first_now(const char* pattern, unsigned search_attributes, find_block& block) {
    // The last component is the mask; the rest names the directory.
    const char* cut = pattern;
    for (const char* p = pattern; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/' || (p == pattern + 1 && *p == ':')) cut = p + 1;
    const std::string dir_part(pattern, cut);
    const std::string mask = cut;
    host_path host;
    const std::string dir_to_resolve = dir_part.empty() ? "." : dir_part;
    if (const int error = resolve_dos_path(dir_to_resolve.c_str(), host)) return dos_errno = error;
    const std::size_t slot = slots.oldest();
    search_slot& l = slots[slot];
    block.listing_slot = static_cast<int>(slot);
    l.generation = ++generation_counter;
    slots.use(slot);
    l.results.reset();
    if (const int error =
            selection_for(host.data(), mask, search_attributes, l.results, block.refused))
        return dos_errno = error;
    block.listing_generation = l.generation;
    block.directory_device = l.results->listing->names->device;
    block.directory_inode = l.results->listing->names->inode;
    return deliver(block, *l.results);
}

}  // namespace

int dos_find_first(const char* pattern, unsigned search_attributes, find_block& block) {
    block = find_block{};
    return file_calls().find_first(pattern, search_attributes, block);
}

int real_calls::find_first(const char* pattern, unsigned search_attributes, find_block& block) {
    try {
        return find_first_now(pattern, search_attributes, block);
    } catch (const std::bad_alloc&) {
        // No memory to list the directory: a directory that cannot be read.
        block = find_block{};
        return dos_errno = dos_error_from_host(ENOMEM);
    }
}

namespace {

int deliver_held(held_search& search) {
    if (search.results == nullptr) return dos_errno = dos_enoent;
    const search_selection& s = *search.results;
    const std::size_t at = search.found.next_index;
    if (const int error = deliver(search.found, s)) return error;
    const listed_name& n = s.listing->name_of(s.listing->entries[s.picks[at]]);
    const std::size_t length = std::min(n.name.size(), search.host_name.size() - 1);
    std::memcpy(search.host_name.data(), n.name.data(), length);
    search.host_name[length] = '\0';
    return 0;
}

}  // namespace

int dos_find_first_in(const search_listing_ptr& listing, const char* mask,
                      unsigned search_attributes, held_search& search) {
    return file_calls().find_first_in(listing, mask, search_attributes, search);
}

int real_calls::find_first_in(const search_listing_ptr& listing, const char* mask,
                              unsigned search_attributes, held_search& search) {
    search.found = find_block{};
    search.host_name[0] = '\0';
    search.results.reset();
    try {
        // A walk steps over . and .. by itself: they are never asked for here.
        select_from(listing, mask, search_attributes, false, search.results);
    } catch (const std::bad_alloc&) {
        return dos_errno = dos_error_from_host(ENOMEM);
    }
    search.found.directory_device = listing->names->device;
    search.found.directory_inode = listing->names->inode;
    return deliver_held(search);
}

int dos_find_next_in(held_search& search) {
    return file_calls().find_next_in(search);
}

int real_calls::find_next_in(held_search& search) {
    return deliver_held(search);
}

int dos_find_next(find_block& block) {
    return file_calls().find_next(block);
}

int real_calls::find_next(find_block& block) {
    if (block.listing_slot < 0) return dos_errno = dos_enoent;
    search_slot& l = slots[static_cast<std::size_t>(block.listing_slot)];
    if (l.generation != block.listing_generation || l.results == nullptr)
        return dos_errno = dos_enoent;
    slots.use(static_cast<std::size_t>(block.listing_slot));
    return deliver(block, *l.results);
}

}  // namespace platform
