// Host paths that decide what root reads and writes (the configuration, the
// directory of a drive it maps): reached from the root one part at a time
// by handle, each part owned by root or this user and writable by no one
// else, so that no other user can have planted or swapped any part of them.
#pragma once

#include "dosfs/dos_paths.h"

namespace platform {

// Why a path is not trusted; `at` names the part at fault.
enum class path_problem {
    none,
    host_error,     // the host's error number says why
    link,           // a symbolic link: never followed
    others_link,    // a symbolic link that another user owns: never followed
    foreign_owner,  // owned by neither root nor this user
    group_writable,
    world_writable,
    not_regular,
};
struct path_verdict {
    path_problem problem = path_problem::none;
    int error = 0;
    bool above = false;  // `at` is a directory above the file, not the file
    host_path at{};
};

// Opens a regular file for reading through no symbolic link, when it and
// every directory above it are trusted: the descriptor, or -1 with why. A
// directory that others may write counts as trusted when it is sticky and
// root's or this user's (as /tmp): no one else may rename or remove what is
// in it, and the next part is checked on its own.
int open_trusted_file(const char* path, path_verdict& verdict);

// The directory `path` leads to, resolved once into `out` (no link left in
// it), following only symbolic links that root or this user owns: 0, or -1
// with why (a link of another user's: others_link; a host error).
int resolve_trusted_directory(const char* path, host_path& out, path_verdict& verdict);

}  // namespace platform
