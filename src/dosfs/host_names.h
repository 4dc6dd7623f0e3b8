// Host paths typed where a DOS name or mask is taken (/etc/hosts,
// /usr/bin/*): the DOS path that names the same entry through the drives.
#pragma once

#include <cstddef>

#include "dosfs/trusted_paths.h"

namespace platform {

// How the last part of a host path is taken: a name, where a part without
// an extension gets the dot a DOS name needs, or a mask, where a part that
// ends in * takes every extension (as the host's * does) and another part
// without a dot takes names without one.
enum class host_path_use { name, mask };

// Whether a typed name is a host path: absolute, from the host's root.
bool is_host_path(const char* typed);
// The DOS path of an absolute host path, through the drive whose directory
// holds it (the deepest mapped such drive), into `out`: 0; dos_enoent when
// no mapped drive holds it; dos_einval when a part holds a backslash, which
// no DOS path can name, or the DOS path does not fit.
int dos_path_of_host_path(const char* host, host_path_use use, char* out, std::size_t capacity);

// Maps drive `letter` to a host directory for the rest of the run, as
// SUMWATCH_DRIVE_<letter> would, resolved once now (through no symbolic
// link that another user owns): 0, or -1 with why in `verdict`.
int map_drive(char letter, const char* host_dir, path_verdict& verdict);

// Reads a small text file of settings whole into `buffer`, `length` the
// bytes it holds (any byte, a zero byte too): 0, or -1 with why in
// `verdict`, its error EFBIG when it does not fit. What it holds decides
// what root reads and writes: it is read only when it and every directory
// above it are trusted (trusted_paths.h), never through a symbolic link.
int read_settings_file(const char* host_path, char* buffer, std::size_t capacity,
                       std::size_t& length, path_verdict& verdict);

// Makes the directory the data file named by `dos_path` goes in, when only
// it is missing (its parent is there), readable by its owner alone: 0, or
// the host's errno.
int make_data_file_directory(const char* dos_path);

}  // namespace platform
