// Host directories and files reached by handle: from / one component at a
// time with openat and O_NOFOLLOW, so that a rename or a link swapped in
// between two looks can never take a run somewhere else. A path string is
// for showing; finding again goes through descriptors.
#pragma once

#include <sys/stat.h>

#include "dosfs/file_meta.h"

namespace platform {

// The kernel's protected_symlinks rule, applied whatever the sysctl says: a
// link in a sticky world-writable directory is followed only when its owner
// owns that directory or the link's target.
bool link_may_be_followed(const struct stat& dir, const struct stat& link,
                          const struct stat& target);

// What the entry `name` of the directory `dir_fd` leads to, through its
// symbolic links, each resolved by handle: an O_PATH descriptor (the caller
// closes it), or -1 with errno. A link the rule above refuses, or a link on
// the way in a directory that others than root and this user can write
// (they could swap it between two looks), gives EACCES with `refused` set.
// `info`, when given, gets the fstat of what it leads to; `link`, when given
// and the entry is itself a symbolic link, gets its text, read from the
// link's own handle.
int follow_entry(int dir_fd, const char* name, bool& refused, struct stat* info = nullptr,
                 file_meta* link = nullptr);

// A descriptor (O_PATH) of the host directory `host_dir`, an absolute path
// spelled as the host spells it, reached from / by handle; the caller closes
// it. A directory reached within the time a listing is trusted is taken
// from a small cache, unless `fresh` asks to reach it again now. -1 with
// errno (EACCES for a link refused on the way).
int open_host_directory(const char* host_dir, bool fresh = false);
// The fstat of the host directory `host_dir` as reached by handle: 0, or -1
// with errno.
int stat_host_directory(const char* host_dir, struct stat& info);
// Closes the cached directory handles.
void forget_directory_handles();

// A directory a walk stands in, lent by the walk while it holds it: reaching
// the host directory `host_dir`, or one below it, starts from `fd` (never
// closed here) instead of from /, whatever time has passed. False when the
// table of lent handles is full.
bool lend_directory_handle(const char* host_dir, int fd);
// The walk is done with the directory `host_dir`, lent or not: its handle
// `fd` is kept as if reached now (the files the workers measure behind the
// walk are found from it), or closed when none may be kept.
void hand_over_directory_handle(const char* host_dir, int fd);

// Opens the host path to measure it: its directory reached by handle, then
// the entry, read-only, never waiting, and only once it is known, on a
// handle no device or FIFO ever sees opened, to be a regular file (a link
// to one counts as that file, within the rule above). The descriptor with
// `info` from fstat on it, or -1 with errno (EACCES for anything else).
// `meta`, when given, gets what the opened descriptor tells of the file and,
// for a link, the link's text.
int open_host_for_measuring(const char* host_path, struct stat& info, file_meta* meta = nullptr);

}  // namespace platform
