// The directories of one walk, held by handle: a stack from the walk's top
// directory to the one it stands in, each opened once from its parent with
// O_DIRECTORY | O_NOFOLLOW, checked to be the entry its parent listed, and
// listed once. Under a low open-file limit the handles between the top and
// the deepest are let go and reached again from the nearest one kept,
// checked again, when they are needed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dosfs/dir_listings.h"
#include "dosfs/dos_search.h"

namespace platform {

// tree_walk::enter's result for a directory that is not the one its parent
// listed: swapped for another, or for a link, since the listing.
constexpr int swapped_directory = -100;

class tree_walk {
  public:
    tree_walk() = default;
    tree_walk(const tree_walk&) = delete;
    tree_walk& operator=(const tree_walk&) = delete;
    ~tree_walk() { close_all(); }

    // Opens and lists the walk's top directory, the absolute host path
    // `host_dir` (reached by handle from /). 0; or a DOS error number:
    // ENOENT with `refused` telling a directory that is there but is not
    // listed.
    int open_top(const char* host_dir, listing_refusal& refused);
    // Enters the subdirectory that `entry`, a search of the deepest
    // directory's listing, stands on: 0, and it is the deepest now; or
    // swapped_directory, or a DOS error number (ENOENT with `refused` for one
    // that is there but is not listed; ENOENT alone for one gone).
    int enter(const held_search& entry, listing_refusal& refused);
    // Closes the deepest directory; the walk stands in its parent again.
    void leave();
    // The depth, from 1, of the directory nearest the top that is no longer
    // the entry its parent listed (removed, renamed, or swapped since it was
    // entered); 0 when every one is still in its place.
    std::size_t first_gone();
    // Lists the deepest directory again, once one of its entries has gone;
    // false (the listing held stays) when it cannot be read.
    bool list_again();
    void close_all();

    // 0 for the top.
    std::size_t depth() const { return levels_.empty() ? 0 : levels_.size() - 1; }
    bool empty() const { return levels_.empty(); }
    const search_listing_ptr& listing() const { return levels_.back().listing; }

  private:
    struct level {
        int fd = -1;       // -1: let go, reached again when needed
        std::string host;  // its host path, for the listings and for showing
        std::string name;  // its host name in its parent
        dev_t device = 0;
        ino_t inode = 0;
        search_listing_ptr listing;
    };
    // The handle of the level `at`, reached again from the nearest one held
    // when it was let go, each step checked against what was entered: -1
    // when one is gone, `failed` its level.
    int reach(std::size_t at, std::size_t& failed);
    bool over_budget() const;
    int list(level& l, listing_refusal& refused);
    void let_go(level& l);
    void keep_within_budget();
    std::vector<level> levels_;
    std::size_t budget_ = 2;  // how many handles it keeps, from the open-file limit at its start
};

}  // namespace platform
