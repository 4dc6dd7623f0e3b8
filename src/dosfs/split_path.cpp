#include "dosfs/split_path.h"

#include <cstring>

namespace platform {

path_lengths split_path(const char* path) {
    const int n = static_cast<int>(std::strlen(path));
    path_lengths parts{};
    int at = 0;
    if (n >= 2 && path[1] == ':') parts.drive_length = at = 2;
    int last_separator = -1;
    for (int i = at; i < n; ++i)
        if (path[i] == '\\' || path[i] == '/') last_separator = i;
    const int directory_end = last_separator >= 0 ? last_separator + 1 : at;
    parts.directory_length = directory_end - at;
    int dot = -1;
    for (int i = directory_end; i < n; ++i)
        if (path[i] == '.') dot = i;
    const int extension_start = dot >= 0 ? dot : n;
    parts.extension_length = n - extension_start;
    parts.name_length = extension_start - directory_end;
    return parts;
}

}  // namespace platform
