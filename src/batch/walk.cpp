#include "batch/walk.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "crcfile/record.h"
#include "dosfs/split_path.h"

namespace batch {

std::array<walk_level, walk_max_depth + 1> walk_levels;
int walk_depth = 0;
walk_state_value walk_state = ended;
platform::find_block walk_file_search;
walk_skip walk_skip_reason = walk_skip::none;
walk_options walk_settings;

namespace {

using steady = std::chrono::steady_clock;
// Half the interval the walk promises, so that one slow step between two
// looks still keeps it.
constexpr auto check_interval = std::chrono::milliseconds(25);
steady::time_point last_check;

// Unnameable entries are asked for, so that the walk can name what it passes.
// So are the entries on pseudo file systems (links into /proc, mount points
// of one inside the tree), which are never read.
// And links that are never followed.
constexpr unsigned file_search_attributes = platform::attr_read_only | platform::attr_unnameable |
                                            platform::attr_pseudo | platform::attr_refused_link;
constexpr unsigned directory_search_attributes =
    platform::attr_directory | platform::attr_unnameable | platform::attr_pseudo;

// find_first_in_current's result for a directory that is not the one its
// parent listed: swapped for another between the listing and the entry.
constexpr int swapped_directory = -100;

std::array<char, walk_path_capacity> walk_base;
std::array<char, 258> walk_mask_name;

bool append(char* out, std::size_t& at, const char* text) {
    const std::size_t n = std::strlen(text);
    if (at + n + 1 > static_cast<std::size_t>(walk_path_capacity)) return false;
    std::memcpy(out + at, text, n + 1);
    at += n;
    return true;
}

// The current directory, with its trailing backslash, followed by `tail`.
bool current_path(char* out, const char* tail) {
    std::size_t at = 0;
    out[0] = '\0';
    bool fits = append(out, at, walk_base.data());
    for (int level = 1; level <= walk_depth && fits; ++level)
        fits = append(out, at, walk_levels[level].name.data());
    return fits && append(out, at, tail);
}

// "." and ".." are steps, not subdirectories; a name that begins with a dot is one.
bool is_subdirectory(const platform::find_block& entry) {
    return (entry.attributes & platform::attr_directory) != 0 &&
           std::strcmp(entry.name.data(), ".") != 0 && std::strcmp(entry.name.data(), "..") != 0;
}

bool unnameable(const platform::find_block& entry) {
    return (entry.attributes & platform::attr_unnameable) != 0;
}

// A directory entry's name with a backslash: at most 255 bytes and two more.
void name_with_backslash(const platform::find_block& entry, std::array<char, 258>& out) {
    const std::size_t n = strnlen(entry.name.data(), entry.name.size() - 1);
    std::memcpy(out.data(), entry.name.data(), n);
    out[n] = '\\';
    out[n + 1] = '\0';
}

bool pseudo(const platform::find_block& entry) {
    return (entry.attributes & platform::attr_pseudo) != 0;
}

bool stop_requested() {
    if (walk_settings.stop_check == nullptr) return false;
    const steady::time_point now = steady::now();
    if (now - last_check < check_interval) return false;
    last_check = now;
    return walk_settings.stop_check();
}

walk_result pass_over(walk_skip reason, char* path, const char* tail) {
    if (!current_path(path, tail)) path[0] = '\0';
    walk_skip_reason = reason;
    return walk_result::skipped;
}

// The current directory, just entered, could not be listed.
walk_result pass_over_directory(const platform::find_block& search, char* path) {
    walk_state = leaving_directory;
    return pass_over(search.refused == platform::listing_refusal::system ? walk_skip::system
                                                                         : walk_skip::unreadable,
                     path, "");
}

int find_first_in_current(const char* tail, unsigned attributes, platform::find_block& block) {
    std::array<char, walk_path_capacity> pattern;
    // A path too long for the host has nothing to be found in it.
    if (!current_path(pattern.data(), tail)) return platform::dos_enoent;
    const int r = platform::dos_find_first(pattern.data(), attributes, block);
    if (block.directory_inode == 0) return r;  // nothing was listed
    walk_level& level = walk_levels[walk_depth];
    if (level.inode == 0) {
        level.device = block.directory_device;
        level.inode = block.directory_inode;
    } else if (level.device != block.directory_device || level.inode != block.directory_inode) {
        return swapped_directory;
    }
    return r;
}

// The current directory, just entered or listed again, is another than the
// one its parent listed.
walk_result pass_over_swapped(char* path) {
    walk_state = leaving_directory;
    return pass_over(walk_skip::swapped, path, "");
}

walk_result end_walk(int& start_flag, walk_result result) {
    walk_state = ended;
    start_flag = 1;
    return result;
}

walk_result yield_file(char* path) {
    if (unnameable(walk_file_search))
        return pass_over(walk_skip::unnameable, path, walk_file_search.name.data());
    if ((walk_file_search.attributes & platform::attr_refused_link) != 0)
        return pass_over(walk_skip::link, path, walk_file_search.name.data());
    if (pseudo(walk_file_search))
        return pass_over(walk_skip::system, path, walk_file_search.name.data());
    if (!current_path(path, walk_file_search.name.data())) path[0] = '\0';
    return walk_result::file;
}

// Back to the parent, whose search is restarted and brought back to the
// subdirectory just finished, by name. A subdirectory that is no longer
// there (removed or renamed while the walk was inside it), or a parent that
// can no longer be listed, is named (walk_result::skipped, path: that directory),
// and the walk goes on with the entries after it in the nearest directory
// above that can still be listed: the rest of the tree is never lost with
// it. Nothing when the walk goes on from there, walk_result::skipped, or the
// failure that ends the walk.
std::optional<walk_result> go_up(walk_result restart_failure, char* path) {
    std::array<char, 258> finished;
    bool lost = false;
    int r = 0;
    for (;;) {
        std::strcpy(finished.data(), walk_levels[walk_depth].name.data());
        finished[std::strlen(finished.data()) - 1] = '\0';
        --walk_depth;
        platform::find_block& search = walk_levels[walk_depth].search;
        r = find_first_in_current("*.*", directory_search_attributes, search);
        if (r == 0) break;
        if (r != platform::dos_enoent && r != swapped_directory) return restart_failure;
        lost = true;
        if (walk_depth == 0) {
            // Nothing more can be found under the mask's own directory.
            walk_state = leaving_directory;
            std::strcat(finished.data(), "\\");
            return pass_over(walk_skip::unreadable, path, finished.data());
        }
    }
    r = platform::dos_find_seek(walk_levels[walk_depth].search, finished.data());
    if (r != 0 && r != platform::dos_enoent) return walk_result::seek_failed;
    if (r == 0 && !lost) return std::nullopt;
    std::strcat(finished.data(), "\\");
    return pass_over(walk_skip::unreadable, path, finished.data());
}

// What a step of the walk gives: nothing when the walk goes on with the step
// of its new state, else what this call of next_matching_file gives.
using step_result = std::optional<walk_result>;

// The first matching file of the directory the walk has just come to, or on
// to its subdirectories; `failure` names the step whose search failed.
step_result find_first_file(walk_result failure, char* path) {
    const int r =
        find_first_in_current(walk_mask_name.data(), file_search_attributes, walk_file_search);
    if (r == swapped_directory) return pass_over_swapped(path);
    if (r == 0) {
        walk_state = finding_files;
        return yield_file(path);
    }
    if (r != platform::dos_enoent) return failure;
    if (walk_file_search.refused != platform::listing_refusal::none)
        return pass_over_directory(walk_file_search, path);
    walk_state = scanning_directories;
    return std::nullopt;
}

// Nothing when the walk goes on to the subdirectories, else what the first
// call gives.
step_result start_walk(const char* mask, char* path) {
    const platform::path_lengths parts = platform::split_path(mask);
    if (parts.drive_length == 0 || parts.directory_length == 0) return walk_result::no_directory;
    if (parts.name_length == 0) return walk_result::no_name;
    if (parts.extension_length == 0) return walk_result::no_extension;
    const std::size_t base_length = parts.drive_length + parts.directory_length;
    if (base_length + 1 > walk_base.size() ||
        std::strlen(mask + base_length) + 1 > walk_mask_name.size())
        return walk_result::no_directory;
    std::memcpy(walk_base.data(), mask, base_length);
    walk_base[base_length] = '\0';
    crcfile::make_record_key(walk_base.data(), walk_base.size());
    std::strcpy(walk_mask_name.data(), mask + base_length);
    walk_depth = 0;
    walk_levels[0].device = walk_levels[0].inode = 0;
    return find_first_file(walk_result::first_listing_failed, path);
}

// The next matching file of the directory the walk stands in, or on to its
// subdirectories.
step_result find_next_file(char* path) {
    const int r = platform::dos_find_next(walk_file_search);
    if (r == 0) return yield_file(path);
    if (r != platform::dos_enoent) return walk_result::next_file_failed;
    walk_state = scanning_directories;
    return std::nullopt;
}

// The current directory listed for its subdirectories.
step_result scan_directories(char* path) {
    platform::find_block& search = walk_levels[walk_depth].search;
    const int r = find_first_in_current("*.*", directory_search_attributes, search);
    if (r == swapped_directory) return pass_over_swapped(path);
    if (r == platform::dos_enoent) {
        if (search.refused != platform::listing_refusal::none)
            return pass_over_directory(search, path);
        if (walk_depth == 0) return walk_result::complete;
        walk_state = leaving_directory;  // gone since it was entered
        return std::nullopt;
    }
    if (r != 0) return walk_result::scan_failed;
    walk_state = walking_entries;
    return std::nullopt;
}

// Into the subdirectory the current level's search stands on, to its first
// matching file.
step_result enter_subdirectory(char* path) {
    const platform::find_block& search = walk_levels[walk_depth].search;
    walk_level& child = walk_levels[walk_depth + 1];
    name_with_backslash(search, child.name);
    std::array<char, walk_path_capacity> directory;
    const bool fits = current_path(directory.data(), child.name.data());
    const std::size_t limit = walk_settings.longest_path;
    if (!fits || (limit != 0 && std::strlen(directory.data()) >= limit)) {
        walk_state = passing_entry;
        return pass_over(walk_skip::too_long, path, child.name.data());
    }
    child.device = search.entry_device;
    child.inode = search.entry_inode;
    ++walk_depth;
    return find_first_file(walk_result::entering_failed, path);
}

// The entry the current level's search stands on: a subdirectory is entered
// or named as passed over; anything else is passed.
step_result walk_entry(char* path) {
    const platform::find_block& search = walk_levels[walk_depth].search;
    if (!is_subdirectory(search)) {
        walk_state = passing_entry;
        return std::nullopt;
    }
    if (unnameable(search)) {
        walk_state = passing_entry;
        return pass_over(walk_skip::unnameable, path, search.name.data());
    }
    if (pseudo(search)) {
        walk_state = passing_entry;
        std::array<char, 258> name;
        name_with_backslash(search, name);
        return pass_over(walk_skip::system, path, name.data());
    }
    if (walk_depth < walk_max_depth) return enter_subdirectory(path);
    walk_state = passing_entry;
    return std::nullopt;
}

// On to the next entry of the current directory, or out of it.
step_result pass_entry(char*) {
    const int r = platform::dos_find_next(walk_levels[walk_depth].search);
    if (r == 0) {
        walk_state = walking_entries;
        return std::nullopt;
    }
    if (r != platform::dos_enoent) return walk_result::next_entry_failed;
    walk_state = leaving_directory;
    return std::nullopt;
}

// The current directory is done or cannot be walked: back to its parent.
step_result leave_directory(char* path) {
    if (walk_depth == 0) return walk_result::complete;
    walk_state = returning;
    return go_up(walk_result::leaving_relist_failed, path);
}

// Back in a parent: on to its next subdirectory, or up once more.
step_result return_to_parent(char* path) {
    platform::find_block& search = walk_levels[walk_depth].search;
    int r = platform::dos_find_next(search);
    if (r != 0 && r != platform::dos_enoent) return walk_result::returning_next_failed;
    while (r == 0 && !is_subdirectory(search)) {
        r = platform::dos_find_next(search);
        if (r != 0 && r != platform::dos_enoent) return walk_result::returning_scan_failed;
    }
    if (r == 0) {
        walk_state = walking_entries;
        return std::nullopt;
    }
    if (walk_depth == 0) return walk_result::complete;
    return go_up(walk_result::returning_relist_failed, path);  // still returning, one level higher
}

step_result step(char* path) {
    switch (walk_state) {
        case scanning_directories:
            return scan_directories(path);
        case walking_entries:
            return walk_entry(path);
        case passing_entry:
            return pass_entry(path);
        case leaving_directory:
            return leave_directory(path);
        case returning:
            return return_to_parent(path);
        default:
            return walk_result::not_walking;
    }
}

}  // namespace

walk_result next_matching_file(int& start_flag, const char* mask, char* path) {
    path[0] = '\0';
    walk_skip_reason = walk_skip::none;
    last_check = steady::now();
    step_result r;
    if (start_flag != 0) {
        start_flag = 0;
        r = start_walk(mask, path);
    } else if (walk_state == ended) {
        r = walk_result::not_walking;
    } else if (walk_state == finding_files) {
        r = find_next_file(path);
    }
    while (!r) r = stop_requested() ? walk_result::stopped : step(path);
    // A file or an entry passed over leaves the walk where it stands; every
    // other result ends it.
    if (*r == walk_result::file || *r == walk_result::skipped) return *r;
    return end_walk(start_flag, *r);
}

}  // namespace batch
