// The masks whose files the walks pass over without a word: a site's
// exclude lines (what the system rewrites by itself, /etc/adjtime). A mask
// is matched as a record mask is walked: a file in its directory or in any
// directory below it whose name matches its name part, ignoring case.
#pragma once

#include <array>

#include "dosfs/dos_paths.h"

namespace batch {

constexpr int most_exclusions = 64;

struct excluded_mask {
    // The mask's directory as a host path, with a trailing slash: a file is
    // matched by where it is, whichever drive its path was walked through.
    platform::host_path directory{};
    std::array<char, 258> name{};  // the name part, a DOS mask
};

struct exclusions {
    std::array<excluded_mask, most_exclusions> masks{};
    int count = 0;
};

// Adds a DOS mask: false when it is on no mapped drive, has no name part,
// or the list is full.
bool add_exclusion(exclusions& list, const char* dos_mask);
// Whether a file (its DOS path, as a walk or search gives it) is excluded;
// never with no list.
bool is_excluded(const exclusions* list, const char* dos_path);
// Whether every file under a directory (its DOS path, with its trailing
// backslash) is excluded: a walk need not enter it.
bool is_excluded_tree(const exclusions* list, const char* dos_directory);

}  // namespace batch
