#include "batch/walk.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "crcfile/record.h"
#include "dosfs/dos_paths.h"
#include "dosfs/exact_names.h"
#include "dosfs/split_path.h"

namespace batch {
namespace {

using steady = std::chrono::steady_clock;
// Half the interval the walk promises, so that one slow step between two
// looks still keeps it.
constexpr auto check_interval = std::chrono::milliseconds(25);

// Entries no DOS name can stand for are asked for: they are walked by their
// exact host names.
// So are the entries on pseudo file systems (links into /proc, mount points
// of one inside the tree), which are never read.
// And links that are never followed. FIFOs, sockets, devices and links
// that lead to no regular file are recorded as what they are.
constexpr unsigned file_search_attributes = platform::attr_read_only | platform::attr_unnameable |
                                            platform::attr_pseudo | platform::attr_refused_link |
                                            platform::attr_special;
constexpr unsigned directory_search_attributes =
    platform::attr_directory | platform::attr_unnameable | platform::attr_pseudo;

bool append(char* out, std::size_t& at, const char* text) {
    const std::size_t n = std::strlen(text);
    if (at + n + 1 > static_cast<std::size_t>(walk_path_capacity)) return false;
    std::memcpy(out + at, text, n + 1);
    at += n;
    return true;
}

// The directory at `depth`, with its trailing backslash, followed by `tail`.
bool path_at(const mask_walk& w, int depth, char* out, const char* tail) {
    std::size_t at = 0;
    out[0] = '\0';
    bool fits = append(out, at, w.base.data());
    for (int level = 1; level <= depth && fits; ++level)
        fits = append(out, at, w.levels[level].name.data());
    return fits && append(out, at, tail);
}

// The current directory, with its trailing backslash, followed by `tail`.
bool current_path(const mask_walk& w, char* out, const char* tail) {
    return path_at(w, w.depth, out, tail);
}

// A name that begins with a dot is a subdirectory like any other.
bool is_subdirectory(const platform::find_block& entry) {
    return (entry.attributes & platform::attr_directory) != 0;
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

// The step a subdirectory is walked by, with its backslash: its exact host
// name for one no DOS name can stand for. A step of a long name (its
// hexadecimal twice as long) that does not fit is left empty: too long.
void step_with_backslash(const platform::find_block& entry,
                         std::array<char, subdirectory_step_capacity>& out) {
    if ((entry.attributes & platform::attr_unnameable) == 0) {
        std::array<char, 258> name;
        name_with_backslash(entry, name);
        std::memcpy(out.data(), name.data(), std::strlen(name.data()) + 1);
        return;
    }
    const std::string step = platform::exact_step_of(entry.name.data()) + "\\";
    out[0] = '\0';
    if (step.size() < out.size()) std::memcpy(out.data(), step.c_str(), step.size() + 1);
}

bool pseudo(const platform::find_block& entry) {
    return (entry.attributes & platform::attr_pseudo) != 0;
}

bool stop_requested(mask_walk& w) {
    if (w.settings.stop_check == nullptr) return false;
    const steady::time_point now = steady::now();
    if (now - w.last_check < check_interval) return false;
    w.last_check = now;
    return w.settings.stop_check();
}

walk_result pass_over(mask_walk& w, walk_skip reason, char* path, const char* tail) {
    if (!current_path(w, path, tail)) path[0] = '\0';
    w.skip_reason = reason;
    return walk_result::skipped;
}

walk_skip skip_for(platform::listing_refusal refused) {
    return refused == platform::listing_refusal::system ? walk_skip::system : walk_skip::unreadable;
}

walk_result end_walk(mask_walk& w, int& start_flag, walk_result result) {
    w.state = ended;
    w.directories.close_all();
    start_flag = 1;
    return result;
}

// What a step of the walk gives: nothing when the walk goes on with the step
// of its new state, else what this call of next_matching_file gives.
using step_result = std::optional<walk_result>;

step_result yield_file(mask_walk& w, char* path) {
    const platform::find_block& found = w.file_search.found;
    if (w.settings.excluded != nullptr && current_path(w, path, found.name.data()) &&
        is_excluded(w.settings.excluded, path)) {
        path[0] = '\0';
        w.state = passing_excluded;
        return std::nullopt;
    }
    if ((found.attributes & platform::attr_refused_link) != 0)
        return pass_over(w, walk_skip::link, path, found.name.data());
    if (pseudo(found) && (found.attributes & platform::attr_special) == 0)
        return pass_over(w, walk_skip::system, path, found.name.data());
    // A name no DOS name can stand for is reached by its exact host name.
    const std::string step = unnameable(found) ? platform::exact_step_of(found.name.data()) : "";
    if (!current_path(w, path, step.empty() ? found.name.data() : step.c_str())) path[0] = '\0';
    return walk_result::file;
}

// The first matching file of the directory the walk has just come to, or on
// to its subdirectories; `failure` names the step whose search failed.
step_result find_first_file(mask_walk& w, walk_result failure, char* path) {
    const int r = platform::dos_find_first_in(w.directories.listing(), w.mask_name.data(),
                                              file_search_attributes, w.file_search);
    if (r == 0) {
        w.state = finding_files;
        return yield_file(w, path);
    }
    if (r != platform::dos_enoent) return failure;
    w.state = scanning_directories;
    return std::nullopt;
}

// Nothing when the walk goes on to the subdirectories, else what the first
// call gives.
step_result start_walk(mask_walk& w, const char* mask, char* path) {
    const platform::path_lengths parts = platform::split_path(mask);
    if (parts.drive_length == 0 || parts.directory_length == 0) return walk_result::no_directory;
    if (parts.name_length == 0) return walk_result::no_name;
    if (parts.extension_length == 0) return walk_result::no_extension;
    const std::size_t base_length = parts.drive_length + parts.directory_length;
    if (base_length + 1 > w.base.size() || std::strlen(mask + base_length) + 1 > w.mask_name.size())
        return walk_result::no_directory;
    std::memcpy(w.base.data(), mask, base_length);
    w.base[base_length] = '\0';
    crcfile::make_record_key(w.base.data(), w.base.size());
    std::strcpy(w.mask_name.data(), mask + base_length);
    w.depth = 0;
    w.levels.resize(1);
    platform::host_path host;
    int r = platform::resolve_dos_path(w.base.data(), host);
    platform::listing_refusal refused = platform::listing_refusal::none;
    if (r == 0) r = w.directories.open_top(host.data(), refused);
    if (r == platform::dos_enoent) {
        // A directory that is not there has nothing to be found in it.
        if (refused == platform::listing_refusal::none) return walk_result::complete;
        w.state = leaving_directory;
        return pass_over(w, skip_for(refused), path, "");
    }
    if (r != 0) return walk_result::first_listing_failed;
    return find_first_file(w, walk_result::first_listing_failed, path);
}

// The next matching file of the directory the walk stands in, or on to its
// subdirectories.
step_result find_next_file(mask_walk& w, char* path) {
    const int r = platform::dos_find_next_in(w.file_search);
    w.state = finding_files;
    if (r == 0) return yield_file(w, path);
    if (r != platform::dos_enoent) return walk_result::next_file_failed;
    w.state = scanning_directories;
    return std::nullopt;
}

// The current directory searched for its subdirectories, in the listing
// read when it was entered.
step_result scan_directories(mask_walk& w, char*) {
    platform::held_search& search = w.levels[w.depth].search;
    const int r = platform::dos_find_first_in(w.directories.listing(), "*.*",
                                              directory_search_attributes, search);
    if (r == platform::dos_enoent) {
        w.state = leaving_directory;
        return std::nullopt;
    }
    if (r != 0) return walk_result::scan_failed;
    w.state = walking_entries;
    return std::nullopt;
}

bool name_is_after(const char* name, const char* than) {
    for (;; ++name, ++than) {
        const auto a =
            static_cast<unsigned char>(*name >= 'a' && *name <= 'z' ? *name - 32 : *name);
        const auto b =
            static_cast<unsigned char>(*than >= 'a' && *than <= 'z' ? *than - 32 : *than);
        if (a != b || a == 0) return a > b;
    }
}

// A directory the walk stood in is gone from its place (removed, renamed
// or swapped), `gone` levels down: it is named once, and the walk goes on in
// its parent, listed again (whatever took its place, or a new name it was
// given, is walked as any entry), with the entries after it.
walk_result pass_over_gone(mask_walk& w, int gone, char* path) {
    if (!path_at(w, gone, path, "")) path[0] = '\0';
    std::array<char, subdirectory_step_capacity> name = w.levels[gone].name;
    name[std::strlen(name.data()) - 1] = '\0';
    while (w.depth >= gone) {
        w.directories.leave();
        --w.depth;
    }
    w.skip_reason = walk_skip::unreadable;
    w.state = returning;
    if (!w.directories.list_again()) return walk_result::skipped;
    platform::held_search& search = w.levels[w.depth].search;
    int r = platform::dos_find_first_in(w.directories.listing(), "*.*", directory_search_attributes,
                                        search);
    while (r == 0 && !name_is_after(search.found.name.data(), name.data()))
        r = platform::dos_find_next_in(search);
    w.state = r == 0 ? walking_entries : leaving_directory;
    return walk_result::skipped;
}

// Into the subdirectory the current level's search stands on, to its first
// matching file.
step_result enter_subdirectory(mask_walk& w, char* path) {
    if (static_cast<std::size_t>(w.depth + 1) >= w.levels.size()) w.levels.emplace_back();
    const platform::held_search& search = w.levels[w.depth].search;
    std::array<char, subdirectory_step_capacity>& name = w.levels[w.depth + 1].name;
    step_with_backslash(search.found, name);
    std::array<char, walk_path_capacity> directory;
    const bool fits = current_path(w, directory.data(), name.data());
    const std::size_t limit = w.settings.longest_path;
    w.state = passing_entry;
    if (!fits || (limit != 0 && std::strlen(directory.data()) >= limit))
        return pass_over(w, walk_skip::too_long, path, name.data());
    // A directory the walk stands in that has gone from its place since is
    // left before anything more is entered from it.
    if (const std::size_t gone = w.directories.first_gone(); gone != 0)
        return pass_over_gone(w, static_cast<int>(gone), path);
    platform::listing_refusal refused = platform::listing_refusal::none;
    const int r = w.directories.enter(search, refused);
    if (r == platform::swapped_directory)
        return pass_over(w, walk_skip::swapped, path, name.data());
    // Gone since it was listed, or there and not to be listed: named, and
    // the walk goes on with the next entry.
    if (r == platform::dos_enoent)
        return pass_over(w,
                         refused == platform::listing_refusal::system ? walk_skip::system
                                                                      : walk_skip::unreadable,
                         path, name.data());
    if (r != 0) return walk_result::entering_failed;
    ++w.depth;
    return find_first_file(w, walk_result::entering_failed, path);
}

// A subdirectory none of whose files is ever recorded or reported: not
// entered, so nothing under it is read or named.
bool excluded_tree(const mask_walk& w, const platform::find_block& found) {
    if (w.settings.excluded == nullptr) return false;
    std::array<char, subdirectory_step_capacity> name;
    step_with_backslash(found, name);
    std::array<char, walk_path_capacity> directory;
    return current_path(w, directory.data(), name.data()) &&
           is_excluded_tree(w.settings.excluded, directory.data());
}

// The entry the current level's search stands on: a subdirectory is entered
// or named as passed over; anything else is passed.
step_result walk_entry(mask_walk& w, char* path) {
    const platform::find_block& found = w.levels[w.depth].search.found;
    if (!is_subdirectory(found)) {
        w.state = passing_entry;
        return std::nullopt;
    }
    // A link to a directory is recorded as the link it is, by the file search.
    if ((found.attributes & platform::attr_special) != 0) {
        w.state = passing_entry;
        return std::nullopt;
    }
    if (pseudo(found)) {
        w.state = passing_entry;
        std::array<char, 258> name;
        name_with_backslash(found, name);
        return pass_over(w, walk_skip::system, path, name.data());
    }
    if (w.depth < walk_max_depth && !excluded_tree(w, found)) return enter_subdirectory(w, path);
    w.state = passing_entry;
    return std::nullopt;
}

// On to the next entry of the current directory, or out of it.
step_result pass_entry(mask_walk& w, char*) {
    const int r = platform::dos_find_next_in(w.levels[w.depth].search);
    if (r == 0) {
        w.state = walking_entries;
        return std::nullopt;
    }
    if (r != platform::dos_enoent) return walk_result::next_entry_failed;
    w.state = leaving_directory;
    return std::nullopt;
}

// The current directory is done: back to its parent, once each directory
// the walk stands in is known to be still in its place.
step_result leave_directory(mask_walk& w, char* path) {
    if (w.depth == 0) return walk_result::complete;
    if (const std::size_t gone = w.directories.first_gone(); gone != 0)
        return pass_over_gone(w, static_cast<int>(gone), path);
    w.directories.leave();
    --w.depth;
    w.state = returning;
    return std::nullopt;
}

// Back in a parent: on to its next subdirectory, or out of it too.
step_result return_to_parent(mask_walk& w, char*) {
    platform::held_search& search = w.levels[w.depth].search;
    int r = platform::dos_find_next_in(search);
    if (r != 0 && r != platform::dos_enoent) return walk_result::returning_next_failed;
    while (r == 0 && !is_subdirectory(search.found)) {
        r = platform::dos_find_next_in(search);
        if (r != 0 && r != platform::dos_enoent) return walk_result::returning_scan_failed;
    }
    w.state = r == 0 ? walking_entries : leaving_directory;
    return std::nullopt;
}

step_result step(mask_walk& w, char* path) {
    switch (w.state) {
        case scanning_directories:
            return scan_directories(w, path);
        case walking_entries:
            return walk_entry(w, path);
        case passing_entry:
            return pass_entry(w, path);
        case leaving_directory:
            return leave_directory(w, path);
        case passing_excluded:
            return find_next_file(w, path);
        case returning:
            return return_to_parent(w, path);
        default:
            return walk_result::not_walking;
    }
}

}  // namespace

walk_result next_matching_file(mask_walk& w, int& start_flag, const char* mask, char* path) {
    path[0] = '\0';
    w.skip_reason = walk_skip::none;
    w.last_check = steady::now();
    step_result r;
    if (start_flag != 0) {
        start_flag = 0;
        r = start_walk(w, mask, path);
    } else if (w.state == ended) {
        r = walk_result::not_walking;
    } else if (w.state == finding_files) {
        r = find_next_file(w, path);
    }
    while (!r) r = stop_requested(w) ? walk_result::stopped : step(w, path);
    // A file or an entry passed over leaves the walk where it stands; every
    // other result ends it.
    if (*r == walk_result::file || *r == walk_result::skipped) return *r;
    return end_walk(w, start_flag, *r);
}

}  // namespace batch
