// Host directories and files reached by handle: from / one component at a
// time with openat and O_NOFOLLOW, so that a rename or a link swapped in
// between two looks can never take a run somewhere else. A path string is
// for showing; finding again goes through descriptors.
#pragma once

#include <sys/stat.h>

#include <cstdint>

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
// it. It is reached from the nearest directory above it that a walk lends or
// that is kept held: one whose path no one but root and this user can have
// made lead elsewhere since (every directory on the way holds the next one's
// entry beyond others' reach); `fresh` asks to reach it from / now. -1 with
// errno (EACCES for a link refused on the way). `entries_held`, when given,
// says whether the directory's own entries are beyond others' reach too;
// `held` whether it is held; `reached_info` gets its fstat.
int open_host_directory(const char* host_dir, bool fresh = false, bool* entries_held = nullptr,
                        bool* held = nullptr, struct stat* reached_info = nullptr);
// The fstat of the host directory `host_dir` as reached by handle: 0, or -1
// with errno. `held`, when given, says whether its handle is held (above).
int stat_host_directory(const char* host_dir, struct stat& info, bool* held = nullptr);

// What resolution remembers of directories (handles, listings, where DOS
// directories lead) is trusted without a look at the directory only within
// a look: a run over many files (T, Q, M, N, --new) holds one while it runs,
// and sees each directory as it is when the run first reaches it. Outside a
// look, and in the next one, each is looked at again before it is used.
class directory_look {
  public:
    directory_look();
    ~directory_look();
    directory_look(const directory_look&) = delete;
    directory_look& operator=(const directory_look&) = delete;
};
// Whether the handle of `host_dir` is held in the look in force (a walk's
// lent one counts as held when its parent held its entry).
bool held_in_this_look(const char* host_dir);
// The look in force, 0 when none is.
std::uint64_t current_look();
// Ends what the look in force trusts: it goes on as a new look.
void begin_new_look();
// Closes the cached directory handles (and reads the open-file limit again
// when next it matters).
void forget_directory_handles();
// Closes the cached handle of `host_dir`, if any.
void forget_directory_handle(const char* host_dir);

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
// for a link, the link's text. `listed_regular`: its directory's listing
// gave it as a regular file; in a directory whose entries only root and this
// user can change it is then opened by its name at once (none of them is
// about to swap a device in), and looked at on the descriptor opened.
int open_host_for_measuring(const char* host_path, struct stat& info, file_meta* meta = nullptr,
                            bool listed_regular = false);

}  // namespace platform
