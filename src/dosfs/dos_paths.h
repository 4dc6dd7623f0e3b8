// DOS paths on the host: drives mapped to directories, the path forms, and
// the resolution of each component to the one entry that matches it
// ignoring case (none when two do) and trailing dots.
#pragma once

#include <dirent.h>

#include <array>
#include <cstddef>

namespace platform {

constexpr int host_path_max = 4096;
using host_path = std::array<char, host_path_max>;

// True when the host directory is the mapped root of a drive.
bool is_drive_root(const char* host_dir);

// Re-reads the drive mapping (SUMWATCH_DRIVE_<letter>) and the working directory.
void reload_drive_map();
// Drops what path resolution remembers of directories, so the next look-up
// reads them again.
void forget_path_caches();
// The host path that a DOS path names; 0, or a DOS error number. The type
// of the entry, as its directory lists it, goes to `entry_type` when known.
// A name that is not there resolves as spelled (it may be about to be
// created); one that two entries share ignoring case resolves to none.
// Several threads may resolve at once.
int resolve_dos_path(const char* dos_path, host_path& out, unsigned char* entry_type = nullptr);
// The fully qualified DOS name that a DOS path leads to, into `out` of
// `capacity` bytes (which may be the buffer `dos_path` is in): the drive
// letter, a backslash, and the steps from the drive's root to the entry,
// joined by backslashes. Relative paths start from the drive's current
// directory; "." is no step and ".." goes back one, never above the root,
// as on DOS; "/" separates as the backslash does; each name loses the
// trailing dots DOS ignores, and is upper-cased. A trailing separator stays.
// Only the drive map is asked: no entry need exist. 0, or dos_enoent for an
// unmapped drive, a current directory that no DOS path can name, or a name
// too long for `out`.
int qualify_dos_path(const char* dos_path, char* out, std::size_t capacity);
// The host directory mapped as drive `drive` (0 for A: ... 25 for Z:);
// false when that drive is unmapped.
bool mapped_drive_root(int drive, host_path& out);
// The entry type of a name its directory lists as a regular file.
constexpr unsigned char listed_regular_file = DT_REG;

}  // namespace platform
