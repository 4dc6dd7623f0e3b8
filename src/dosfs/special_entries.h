// Entries that are recorded as what they are, never opened: a FIFO, a
// socket, a character or block device, and a symbolic link that leads to no
// regular file (dangling, a loop, to a directory, a device, or anything on
// a pseudo file system). An open could block, or make a device act; a link
// followed there would measure what is not the tree's. What such an entry
// is (its type, permission bits, owner, group, device number, link text)
// is looked at from its directory's handle, and it is measured as the no
// bytes a record of it holds.
#pragma once

#include "dosfs/file_meta.h"

struct stat;

namespace platform {

// The kind an entry looked at unfollowed (`entry`) is recorded as, when
// `target_regular` says whether what it leads to is a regular file on a
// file system that is read; entry_kind::unknown for a regular file or a
// directory, which are read or walked.
entry_kind special_kind_of(const struct stat& entry, bool target_regular);
// Looks at `name` of `dir_fd` unfollowed: when it is a special entry, fills
// `info` (its length 0) and `meta` (its kind, device number and link text;
// the rest is taken from `info` by the caller) and gives a descriptor that
// reads no bytes, to be measured in its place; else -1 with errno `error`.
int look_at_special_entry(int dir_fd, const char* name, bool target_regular, int error,
                          struct stat& info, file_meta* meta);

}  // namespace platform
