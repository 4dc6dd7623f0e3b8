// The directory walk: a mask expanded, depth first, into the matching files
// of its directory and of every subdirectory below it.
#pragma once

#include <array>
#include <cstdint>

#include "platform/dos_files.h"
#include "platform/dos_search.h"

namespace batch {

// Paths are sized for the longest the host accepts, not for 8.3 names.
constexpr int walk_path_capacity = platform::host_path_max * 2;

enum walk_state_value : std::int16_t {
    finding_files = 0,
    scanning_directories = 1,
    walking_entries = 2,
    returning = 3,
    ended = -1,
};

struct walk_level {
    std::array<char, 258> name;  // a subdirectory's name and a backslash
    platform::find_block search;
};

constexpr int walk_max_depth = platform::host_path_max / 2;
extern std::array<walk_level, walk_max_depth + 1> walk_levels;
extern int walk_depth;
extern walk_state_value walk_state;
extern platform::find_block walk_file_search;

// 0 with the next matching file's path, 1 when the walk is complete, -2 to
// -4 for a mask without drive or directory, name, or extension, -6 when no
// walk is under way, other negative values when a directory search failed.
int next_matching_file(int& start_flag, const char* mask, char* path);

}  // namespace batch
