#include "batch/exclusions.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "dosfs/dos_search.h"

namespace batch {
namespace {

// The host form of a DOS path: its drive's directory, then its steps
// joined by slashes (as DOS spells them, upper-cased); a trailing
// separator stays. False when it is on no mapped drive or does not fit.
bool host_form(const char* dos_path, platform::host_path& out) {
    platform::host_path qualified;
    if (platform::qualify_dos_path(dos_path, qualified.data(), qualified.size()) != 0) return false;
    platform::host_path root;
    if (!platform::mapped_drive_root(qualified[0] - 'A', root)) return false;
    std::string_view top = root.data();
    if (!top.empty() && top.back() == '/') top.remove_suffix(1);
    // "X:\" comes first in every qualified path.
    const int written = std::snprintf(out.data(), out.size(), "%.*s/%s",
                                      static_cast<int>(top.size()), top.data(), &qualified[3]);
    if (written < 0 || static_cast<std::size_t>(written) >= out.size()) return false;
    for (char* c = out.data(); *c != '\0'; ++c)
        if (*c == '\\') *c = '/';
    return true;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Whether `path` lies in `directory` (a host path with its trailing slash)
// or below it, ignoring case as DOS names do.
bool lies_under(std::string_view path, std::string_view directory) {
    if (path.size() < directory.size()) return false;
    for (std::size_t i = 0; i < directory.size(); ++i)
        if (upper(path[i]) != upper(directory[i])) return false;
    return true;
}

bool matches_every_name(const char* mask) {
    return std::strcmp(mask, "*.*") == 0 || std::strcmp(mask, "*") == 0;
}

}  // namespace

bool add_exclusion(exclusions& list, const char* dos_mask) {
    if (list.count == most_exclusions) return false;
    excluded_mask& added = list.masks[static_cast<std::size_t>(list.count)];
    // The name part stays as typed: a mask's bare final dot ("README.")
    // means names without an extension.
    const char* name = std::strrchr(dos_mask, '\\');
    name = name != nullptr ? name + 1 : dos_mask;
    if (*name == '\0' || std::strlen(name) >= added.name.size()) return false;
    std::array<char, 2 * platform::host_path_max> directory{};
    const auto length = static_cast<std::size_t>(name - dos_mask);
    if (length == 0 || length >= directory.size()) return false;
    std::memcpy(directory.data(), dos_mask, length);
    if (!host_form(directory.data(), added.directory)) return false;
    std::snprintf(added.name.data(), added.name.size(), "%s", name);
    ++list.count;
    return true;
}

bool is_excluded(const exclusions* list, const char* dos_path) {
    if (list == nullptr || list->count == 0) return false;
    platform::host_path host;
    if (!host_form(dos_path, host)) return false;
    const char* slash = std::strrchr(host.data(), '/');
    const std::string_view path = host.data();
    for (int i = 0; i < list->count; ++i) {
        const excluded_mask& m = list->masks[static_cast<std::size_t>(i)];
        if (lies_under(path, m.directory.data()) &&
            platform::dos_name_matches(m.name.data(), slash + 1))
            return true;
    }
    return false;
}

bool is_excluded_tree(const exclusions* list, const char* dos_directory) {
    if (list == nullptr || list->count == 0) return false;
    platform::host_path host;
    if (!host_form(dos_directory, host)) return false;
    for (int i = 0; i < list->count; ++i) {
        const excluded_mask& m = list->masks[static_cast<std::size_t>(i)];
        if (matches_every_name(m.name.data()) && lies_under(host.data(), m.directory.data()))
            return true;
    }
    return false;
}

}  // namespace batch
