#include "dosfs/dos_presence.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dosfs/dos_files.h"

namespace platform {
namespace {

// A path without a drive letter is on the current drive, which is always mapped.
bool drive_is_mapped(const char* dos_path) {
    if (dos_path[0] == '\0' || dos_path[1] != ':') return true;
    const char root[] = {dos_path[0], ':', '\\', '\0'};
    host_path host;
    return resolve_dos_path(root, host) == 0;
}

// The DOS error numbers that resolution gives are the host's own numbers.
int host_error_of(int dos_error) {
    constexpr struct {
        int dos, host;
    } errors[] = {{dos_enoent, ENOENT}, {dos_eacces, EACCES}, {dos_einval, EINVAL}};
    for (const auto& e : errors)
        if (e.dos == dos_error) return e.host;
    return ENOENT;
}

entry_presence presence_of(const char* dos_path, bool directory) {
    entry_presence p;
    if (const int error = resolve_dos_path(dos_path, p.host)) {
        p.error = host_error_of(error);
        p.drive_mapped = drive_is_mapped(dos_path);
        p.host[0] = '\0';
        return p;
    }
    struct stat info;
    if ((directory ? stat(p.host.data(), &info) : lstat(p.host.data(), &info)) != 0) {
        p.error = errno;
    } else if (directory && !S_ISDIR(info.st_mode)) {
        p.error = ENOTDIR;
    }
    return p;
}

}  // namespace

entry_presence dos_entry_presence(const char* dos_path) {
    return presence_of(dos_path, false);
}

entry_presence dos_directory_presence(const char* dos_path) {
    return presence_of(dos_path, true);
}

void describe_absence(const char* dos_path, const entry_presence& presence, char* out,
                      std::size_t size) {
    if (!presence.drive_mapped) {
        const char letter = dos_path[0] >= 'a' && dos_path[0] <= 'z'
                                ? static_cast<char>(dos_path[0] - 'a' + 'A')
                                : dos_path[0];
        std::snprintf(out, size, "%s: no directory is mapped as drive %c: (SUMWATCH_DRIVE_%c)",
                      dos_path, letter, letter);
        return;
    }
    const char* where = presence.host[0] != '\0' ? presence.host.data() : dos_path;
    std::snprintf(out, size, "%s: %s", where, std::strerror(presence.error));
}

}  // namespace platform
