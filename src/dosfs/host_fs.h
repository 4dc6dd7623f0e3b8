// Helpers the DOS file services and the directory search share.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "dosfs/dir_handles.h"
#include "dosfs/dos_files.h"

namespace platform {

// A name upper-cased the DOS way: ASCII letters only, whatever the locale.
std::string ascii_upper(std::string_view name);
// A name component without the trailing dots that DOS ignores ("LS." is
// "LS"); a name of dots only stays as it is.
std::string without_trailing_dots(std::string_view name);
// False for a host name that no DOS path can name: one ending in a dot or a
// space, or holding a backslash. (Names that differ only in case from
// another entry of their directory cannot be named either; that takes the
// whole directory to tell.)
bool dos_can_name(std::string_view host_name);

// The DOS error number for a host errno value.
int dos_error_from_host(int host_errno);

// True for the kernel's pseudo file systems (proc, sysfs, devtmpfs ...),
// whose files can block or never end.
bool on_pseudo_filesystem(const char* host_path);
// The same for a path on a known device, asking the kernel once per device.
bool on_pseudo_filesystem(const char* host_path, std::uint64_t device);

// The DOS attribute byte of a host entry, from its lstat result and path
// (with attr_unreadable for a link whose target cannot be looked at, and
// attr_refused_link for one that is never followed). `parent_device` is the
// device of the directory it is listed in, so that a pseudo file system is
// only asked about at a mount point. A link is followed by handle from its
// directory, `dir_fd`; without one, the directory is reached by handle.
unsigned host_attributes(int dir_fd, const char* host_path, const char* name,
                         const struct stat& link_info, std::uint64_t parent_device);
unsigned host_attributes(const char* host_path, const char* name, const struct stat& link_info,
                         std::uint64_t parent_device);

}  // namespace platform
