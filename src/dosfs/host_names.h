// Host paths typed where a DOS name or mask is taken (/etc/hosts,
// /usr/bin/*): the DOS path that names the same entry through the drives.
#pragma once

#include <cstddef>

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

}  // namespace platform
