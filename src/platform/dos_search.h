// The DOS directory search: find first with a pattern and a search
// attribute, then find next. Names come back upper-cased and sorted.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

// The search's place, kept by the caller between calls, as DOS keeps it in
// the caller's find block.
struct find_block {
    std::array<char, 256> name{};  // the entry found, upper-cased
    unsigned attributes = 0;
    // Where the search stands.
    int listing_slot = -1;
    std::uint64_t listing_generation = 0;
    std::size_t next_index = 0;
};

// 0 when an entry was found, else a DOS error number (ENOENT for no more
// entries, including a directory that cannot be found).
int dos_find_first(const char* pattern, unsigned search_attributes, find_block& block);
int dos_find_next(find_block& block);

// DOS wild-card matching of one name against a mask, ignoring case.
bool dos_name_matches(const char* mask, const char* name);

}  // namespace platform
