/*
 * Finds out whether a DOS path names something on the host and, when using it fails, words the
 * reason for the user. A path is first resolved to a host path, which is then looked at with stat
 * or lstat; the outcome travels as one entry_presence holding the host path, a host errno and
 * whether the drive is mapped. The data file check starts from that result, replaces its error
 * with a more exact one where it can, and hands it to the same message writer.
 */
#include "dosfs/dos_presence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dosfs/dos_errors.h"
#include "dosfs/dos_paths.h"

namespace platform {
namespace {

// A path without a drive letter is on the current drive, which is always mapped.
bool drive_is_mapped(const char* dos_path) {
    if (dos_path[0] == '\0' || dos_path[1] != ':') return true;
    // Only the root is resolved, so a fault deeper in the path does not count against the drive:
    // "d:\X\Y" is tested as "d:\".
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
    // A number outside the table is reported as ENOENT.
    return ENOENT;
}

entry_presence presence_of(const char* dos_path, bool directory) {
    entry_presence p;
    if (const int error = resolve_dos_path(dos_path, p.host)) {
        p.error = host_error_of(error);
        p.drive_mapped = drive_is_mapped(dos_path);
        // An empty host path marks a failed resolution; the message then falls back to the DOS
        // path.
        p.host[0] = '\0';
        return p;
    }
    struct stat info;
    // A directory may be reached through a symbolic link, but an entry is looked at itself, so a
    // dangling link still counts as present.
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

namespace {

// The host's reason for an existing data file: the open it would be given.
int reason_for_existing(const char* host, const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return 0;  // refused by name, with its own message
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (!S_ISREG(info.st_mode)) return EINVAL;  // never opened: it could block
    // Without O_CREAT or O_TRUNC the trial open leaves the contents alone. O_NOFOLLOW and
    // O_NONBLOCK still matter after the checks above, as the entry may have been replaced since
    // lstat.
    const int fd = ::open(host, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// The host's reason for a missing data file: why it cannot be created there.
int reason_for_missing(const char* host) {
    host_path directory{};
    const char* slash = std::strrchr(host, '/');
    if (slash == nullptr) return ENOENT;
    const auto length = static_cast<std::size_t>(slash - host);
    // For "/NAME" the length is 0 and the one byte copied is the root's slash; the zeroed buffer
    // ends the string.
    std::memcpy(directory.data(), host, length == 0 ? 1 : length);
    struct stat info;
    if (stat(directory.data(), &info) != 0) return errno == ENOENT ? ENOENT : errno;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    // Creating an entry takes write and search permission on its directory, tested here for the
    // effective user, as an open would be.
    if (faccessat(AT_FDCWD, directory.data(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

}  // namespace

bool describe_data_file_failure(const char* dos_path, char* out, std::size_t size) {
    entry_presence presence = dos_entry_presence(dos_path);
    if (presence.error == 0 || presence.error == ENOENT) {
        struct stat info;
        // An entry that vanished since the first look fails this lstat and is treated as missing.
        if (presence.error == 0 && lstat(presence.host.data(), &info) == 0) {
            presence.error = reason_for_existing(presence.host.data(), info);
        } else if (presence.host[0] != '\0') {
            presence.error = reason_for_missing(presence.host.data());
        }
    }
    // No reason was found, so `out` is left unwritten.
    if (presence.error == 0) return false;
    if (presence.error == EINVAL && presence.host[0] != '\0') {
        std::snprintf(out, size, "%s: not a regular file", presence.host.data());
        return true;
    }
    describe_absence(dos_path, presence, out, size);
    return true;
}

}  // namespace platform
