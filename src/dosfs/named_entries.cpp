/*
 * Resolves a DOS path to a host path, then asks the system about the entry found there. Existence
 * and attributes share one look, made through file_calls(), which leaves a final symbolic link
 * unfollowed and returns the DOS error number itself. Identity resolves the path on its own,
 * follows links, and reports failure through dos_failure.
 */
#include "dosfs/named_entries.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "dosfs/dos_errors_internal.h"
#include "dosfs/dos_paths.h"
#include "dosfs/file_calls.h"
#include "dosfs/host_fs.h"

namespace platform {

namespace {

using dos_failure::gone;

int look_at_entry(const char* dos_path, host_path& host, struct stat& info) {
    return file_calls().look_at_entry(dos_path, host, info);
}

}  // namespace

int real_calls::look_at_entry(const char* dos_path, host_path& host, struct stat& info) {
    if (const int error = resolve_dos_path(dos_path, host)) return dos_errno = error;
    // lstat looks at a link itself, so a broken link still counts as an entry.
    if (lstat(host.data(), &info) != 0) {
        if (!gone(errno)) return dos_errno = dos_error_from_host(errno);
        // The remembered resolution may be stale: it is dropped and the path resolved once more,
        // and a second failure is final.
        forget_path_caches();
        if (const int error = resolve_dos_path(dos_path, host)) return dos_errno = error;
        if (lstat(host.data(), &info) != 0) return dos_errno = dos_error_from_host(errno);
    }
    return 0;
}

int dos_entry_exists(const char* dos_path) {
    host_path host;
    struct stat info;
    return look_at_entry(dos_path, host, info);
}

int dos_get_attributes(const char* dos_path, unsigned& attributes) {
    host_path host;
    struct stat info;
    if (const int error = look_at_entry(dos_path, host, info)) return error;
    const char* slash = std::strrchr(host.data(), '/');
    const char* name = slash != nullptr ? slash + 1 : host.data();
    struct stat parent;
    // The entry's own device stands in when its directory cannot be looked at.
    std::uint64_t parent_device = info.st_dev;
    if (slash != nullptr) {
        // For "/name" the slash comes first, so one character is kept and the directory is "/",
        // not an empty string.
        std::string dir(host.data(), slash == host.data() ? 1 : slash - host.data());
        if (stat(dir.c_str(), &parent) == 0) parent_device = parent.st_dev;
    }
    attributes = host_attributes(host.data(), name, info, parent_device);
    return 0;
}

int dos_path_identity(const char* dos_path, file_identity& identity) {
    host_path host;
    if (const int error = resolve_dos_path(dos_path, host)) return dos_failure::fail(error);
    struct stat info;
    if (stat(host.data(), &info) != 0) return dos_failure::fail_host();
    // Each time becomes one count of nanoseconds: 2 s and 5 ns give 2000000005.
    identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                info.st_size, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec,
                info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec};
    return 0;
}

}  // namespace platform
