// The DOS directory search: find first with a pattern and a search
// attribute, then find next. Names come back upper-cased and sorted.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace platform {

// The search's place, kept by the caller between calls, as DOS keeps it in
// the caller's find block.
// Why a search found nothing in a directory that is there.
enum class listing_refusal : std::uint8_t {
    none,
    unreadable,  // the directory, or its entries, could not be read
    system,      // a kernel pseudo file system, which is never listed
};

struct find_block {
    // The entry found, upper-cased (an unnameable entry: its host name).
    std::array<char, 256> name{};
    unsigned attributes = 0;
    listing_refusal refused = listing_refusal::none;
    // Where the search stands.
    int listing_slot = -1;
    std::uint64_t listing_generation = 0;
    std::size_t next_index = 0;
    // The device and inode of the directory listed (0 when none was), and
    // of the entry found as the listing saw it: a walk enters a directory
    // only if it is the one its parent listed.
    std::uint64_t directory_device = 0, directory_inode = 0;
    std::uint64_t entry_device = 0, entry_inode = 0;
};

// 0 when an entry was found, else a DOS error number (ENOENT for no more
// entries, including a directory that cannot be found; `refused` then tells
// a directory that is there but could not be listed).
int dos_find_first(const char* pattern, unsigned search_attributes, find_block& block);
int dos_find_next(find_block& block);

// A search over a listing its caller already holds (a walk's directory,
// read once by handle): the same selection and order as find first and
// find next, with the entries' host names, and no slot that a newer search
// can take from it.
struct search_listing;
struct search_selection;
struct held_search {
    find_block found;
    std::array<char, 256> host_name{};  // the entry found as the host spells it
    std::shared_ptr<const search_selection> results;
};
int dos_find_first_in(const std::shared_ptr<const search_listing>& listing, const char* mask,
                      unsigned search_attributes, held_search& search);
int dos_find_next_in(held_search& search);

// DOS wild-card matching of one name against a mask, ignoring case.
bool dos_name_matches(const char* mask, const char* name);

}  // namespace platform
