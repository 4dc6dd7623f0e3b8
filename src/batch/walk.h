// The directory walk: a mask expanded, depth first, into the matching files
// of its directory and of every subdirectory below it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "batch/exclusions.h"
#include "dosfs/dos_files.h"
#include "dosfs/dos_search.h"
#include "dosfs/tree_walk.h"

namespace batch {

// Paths are sized for the longest the host accepts, not for 8.3 names.
constexpr int walk_path_capacity = platform::host_path_max * 2;

// What next_matching_file gives. Every result but file and skipped ends the
// walk; the failures name the step whose directory search failed, so that
// each has its own.
enum class walk_result : std::int8_t {
    file,          // `path` names the next matching file
    complete,      // no more files match
    skipped,       // `path` names an entry under the mask that the walk passes over,
                   // and the walk's `skip_reason` says why; it goes on at the next call
    stopped,       // the walk's stop check asked it to stop
    no_directory,  // the mask has no drive or directory, or is too long
    no_name,       // the mask has no name
    no_extension,  // the mask has no extension
    not_walking,   // no walk is under way
    // A directory search failed:
    first_listing_failed,   // the mask's own directory, listed first
    next_file_failed,       // the next matching file in a directory
    scan_failed,            // a directory searched for its subdirectories
    entering_failed,        // the first matching file of a subdirectory entered
    next_entry_failed,      // the next entry of a directory scanned
    returning_next_failed,  // the entry after the subdirectory left
    returning_scan_failed,  // a later entry while looking for the next subdirectory
};
enum class walk_skip : std::int8_t {
    none,
    unreadable,  // a directory that cannot be read, or gone while walked (path: it)
    system,      // a kernel pseudo file system, never listed
    too_long,    // a directory whose path leaves no room for a file name
    link,        // a symbolic link that is never followed (path: the link)
    swapped,     // a directory that is not the one its parent listed (path: it)
};

// How the walk serves its caller. `stop_check` is asked at least every 50 ms
// while the walk works, also while it yields nothing, so that a long walk can
// be stopped; true stops the walk with walk_result::stopped (null: never).
// `longest_path`, when not 0, is the longest path the caller can use: a
// directory whose path leaves no room for a file name within it is passed
// over (walk_skip::too_long) instead of entered. A file that `excluded`
// names is passed over without a word, and a directory all of whose files
// it names is not entered.
using walk_check = bool (*)();
struct walk_options {
    walk_check stop_check = nullptr;
    std::size_t longest_path = 0;
    const exclusions* excluded = nullptr;
};

enum walk_state_value : std::int16_t {
    finding_files = 0,
    scanning_directories = 1,
    walking_entries = 2,
    returning = 3,
    passing_entry = 4,      // the entry the current level's search stands on has been reported
    leaving_directory = 5,  // the current directory is done or cannot be walked
    passing_excluded = 6,   // the file the search stands on is excluded
    ended = -1,
};

// A subdirectory's step: its name, or its exact host name step (twice as
// long and its mark), and a backslash.
constexpr std::size_t subdirectory_step_capacity = 2 * 255 + 3;

constexpr int walk_max_depth = platform::host_path_max / 2;

// One walk of a mask, owned by the run that walks it: the directories it
// stands in, held open from the mask's own down (each entered once, checked
// against its listing, listed once), and where its searches stand.
struct mask_walk {
    walk_options settings;
    walk_skip skip_reason = walk_skip::none;  // why the last entry was passed over
    // The search of the current directory's matching files; the last file
    // found stands in it.
    platform::held_search file_search;

    struct level {
        std::array<char, subdirectory_step_capacity> name;  // a subdirectory's step and a backslash
        platform::held_search search;                       // its entries, for its subdirectories
    };
    platform::tree_walk directories;
    std::vector<level> levels = std::vector<level>(1);
    int depth = 0;
    walk_state_value state = ended;
    std::array<char, walk_path_capacity> base{};
    std::array<char, 258> mask_name{};
    std::chrono::steady_clock::time_point last_check{};
};

// The next matching file, entry passed over, or end of the walk (see
// walk_result); `start_flag` not 0 starts the walk of `mask` afresh. A
// directory that cannot be read, or that is gone or swapped while the walk
// is inside it, is named once and passed over, never the end of the walk.
walk_result next_matching_file(mask_walk& walk, int& start_flag, const char* mask, char* path);

}  // namespace batch
