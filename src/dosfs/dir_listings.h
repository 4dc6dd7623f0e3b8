// Directories' listings: each directory is read once while it stays as it
// is, and its listing is shared by path resolution (a DOS name component
// matched to the one entry it stands for, ignoring case and trailing dots)
// and the directory search (each entry with its DOS attributes). Several
// threads use them at once: a look-up holds the listings shared, a directory
// is read with no lock held, and a listing is put in place holding them alone.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

using listing_clock = std::chrono::steady_clock;

enum class listing_match {
    found,
    missing,
    ambiguous,  // two or more nameable entries match: it names none of them
    unchecked,  // (match_in_this_look) no listing of it checked in this look
};

// The entry of the directory `dir` (as `info` has it now) that `part` stands
// for, with its host name and its entry type. The directory is read when no
// listing of it in this state is remembered, and again when the name is not
// in a listing read before `since` (a directory can change twice within one
// tick of its modification time).
listing_match match_in_directory(const std::string& dir, const struct stat& info,
                                 const std::string& part, listing_clock::time_point since,
                                 std::string& found, unsigned char& type);
// The same from the listing of `dir` with no look at the directory, when
// that listing was checked against it in this look (dir_handles.h): for a
// held directory, which only root and this user could have changed since.
listing_match match_in_this_look(const std::string& dir, const std::string& part,
                                 std::string& found, unsigned char& type);

// A directory's names as read, but . and .., sorted by their upper-cased
// form (and by host name among names that differ only in case).
struct listed_name {
    std::string upper, name;
    unsigned char type;  // as readdir gives it
};
struct directory_names {
    std::string dir;
    struct timespec modified {};
    ino_t inode = 0;
    dev_t device = 0;
    listing_clock::time_point read_at{};  // when its reading began
    bool complete = true;                 // false: reading it stopped at an error
    std::vector<listed_name> names;
};

// An entry as the directory search gives it, looked at once from its
// directory.
struct searched_entry {
    std::uint32_t name;           // its place in the names
    unsigned attributes;          // attr_unnameable included
    std::uint64_t device, inode;  // as the listing saw it (a link: the link)
};
struct search_listing {
    std::shared_ptr<const directory_names> names;
    std::vector<searched_entry> entries;  // in the order of the names, none gone since
    const listed_name& name_of(const searched_entry& e) const { return names->names[e.name]; }
};
using search_listing_ptr = std::shared_ptr<const search_listing>;

// The listing of the host directory `dir` for the directory search, from
// `handle`, the descriptor it was reached by now (`info`: its fstat): a kept
// one while the directory is unchanged, else one read now. 0; dos_emfile; or
// dos_enoent, with `unreadable` set for a directory that is there but whose
// entries could not be read or looked at.
int listing_for_search(const std::string& dir, int handle, const struct stat& info,
                       search_listing_ptr& out, bool& unreadable);

void forget_directory_listings();

// Called with a directory's host path each time it is read from the host, on
// whichever thread reads it: tests count the readings.
using listing_read_hook = void (*)(const char* host_dir);
void set_listing_read_hook(listing_read_hook hook);

}  // namespace platform
