// The directory walk: a mask expanded, depth first, into the matching files
// of its directory and of every subdirectory below it.
#pragma once

#include <array>
#include <cstdint>

#include "dosfs/dos_files.h"
#include "dosfs/dos_search.h"

namespace batch {

// Paths are sized for the longest the host accepts, not for 8.3 names.
constexpr int walk_path_capacity = platform::host_path_max * 2;

enum walk_state_value : std::int16_t {
    finding_files = 0,
    scanning_directories = 1,
    walking_entries = 2,
    returning = 3,
    passing_entry = 4,      // the entry the current level's search stands on has been reported
    leaving_directory = 5,  // the current directory is done or cannot be walked
    ended = -1,
};

// What next_matching_file gives. Every result but file and skipped ends the
// walk; the failures name the step whose directory search failed, so that
// each has its own.
enum class walk_result : std::int8_t {
    file,          // `path` names the next matching file
    complete,      // no more files match
    skipped,       // `path` names an entry under the mask that the walk passes over,
                   // and `walk_skip_reason` says why; the walk goes on at the next call
    stopped,       // the walk's stop check asked it to stop
    no_directory,  // the mask has no drive or directory, or is too long
    no_name,       // the mask has no name
    no_extension,  // the mask has no extension
    not_walking,   // no walk is under way
    // A directory search failed:
    first_listing_failed,     // the mask's own directory, listed first
    next_file_failed,         // the next matching file in a directory
    scan_failed,              // a directory listed for its subdirectories
    entering_failed,          // the first matching file of a subdirectory entered
    next_entry_failed,        // the next entry of a directory scanned
    leaving_relist_failed,    // a parent listed again, leaving a finished directory
    returning_relist_failed,  // a parent listed again, from a level already returning
    seek_failed,              // a parent's search brought back to the subdirectory left
    returning_next_failed,    // the entry after the subdirectory left
    returning_scan_failed,    // a later entry while looking for the next subdirectory
};
enum class walk_skip : std::int8_t {
    none,
    unnameable,  // no DOS path can name it (path: its host name)
    unreadable,  // a directory that cannot be read (path: the directory)
    system,      // a kernel pseudo file system, never listed
    too_long,    // a directory whose path leaves no room for a file name
    link,        // a symbolic link that is never followed (path: the link)
    swapped,     // a directory that is not the one its parent listed (path: it)
};
extern walk_skip walk_skip_reason;

// How the walk serves its caller. `stop_check` is asked at least every 50 ms
// while the walk works, also while it yields nothing, so that a long walk can
// be stopped; true stops the walk with walk_result::stopped (null: never).
// `longest_path`, when not 0, is the longest path the caller can use: a
// directory whose path leaves no room for a file name within it is passed
// over (walk_skip::too_long) instead of entered.
using walk_check = bool (*)();
struct walk_options {
    walk_check stop_check = nullptr;
    std::size_t longest_path = 0;
};
extern walk_options walk_settings;

struct walk_level {
    std::array<char, 258> name;  // a subdirectory's name and a backslash
    platform::find_block search;
    // The directory its parent listed (0: the mask's own, taken as first listed).
    std::uint64_t device = 0, inode = 0;
};

constexpr int walk_max_depth = platform::host_path_max / 2;
extern std::array<walk_level, walk_max_depth + 1> walk_levels;
extern int walk_depth;
extern walk_state_value walk_state;
extern platform::find_block walk_file_search;

// The next matching file, entry passed over, or end of the walk (see
// walk_result). A directory that cannot be read, or that is gone from its
// parent when the walk comes back up from it, is passed over, never the end
// of the walk.
walk_result next_matching_file(int& start_flag, const char* mask, char* path);

}  // namespace batch
