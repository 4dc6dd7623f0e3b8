/*
 * Measures four adjacent runs of a path without copying it. They add up to its length unless it
 * ends in a dots-only component, which none of them counts.
 */
#include "dosfs/split_path.h"

#include <cstring>

namespace platform {

const char* name_extension(const char* name) {
    const char* past_leading_dots = name;
    while (*past_leading_dots == '.') ++past_leading_dots;
    if (*past_leading_dots == '\0') return nullptr;  // a directory step, or dots only
    return std::strrchr(past_leading_dots, '.');
}

path_lengths split_path(const char* path) {
    const int n = static_cast<int>(std::strlen(path));
    path_lengths parts{};
    int at = 0;
    if (n >= 2 && path[1] == ':') parts.drive_length = at = 2;
    int last_separator = -1;
    for (int i = at; i < n; ++i)
        if (path[i] == '\\' || path[i] == '/') last_separator = i;
    // Without a separator, as in C:B.TXT, the name starts right after the drive and the directory
    // length is 0.
    const int directory_end = last_separator >= 0 ? last_separator + 1 : at;
    parts.directory_length = directory_end - at;
    const char* name = path + directory_end;
    if (std::strspn(name, ".") == std::strlen(name)) return parts;  // no name, or a dot step
    const char* extension = name_extension(name);
    // With no extension this is the end of the path, so its length is 0. C:\A\B.TXT gives 2, 3, 1
    // and 4, the dot counted in the extension.
    const int extension_start = extension != nullptr ? static_cast<int>(extension - path) : n;
    parts.extension_length = n - extension_start;
    parts.name_length = extension_start - directory_end;
    return parts;
}

}  // namespace platform
