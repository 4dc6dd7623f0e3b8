// Helpers the DOS file services and the directory search share.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/dos_files.h"

namespace platform {

// The DOS error number for a host errno value.
int dos_error_from_host(int host_errno);

// True for the kernel's pseudo file systems (proc, sysfs, devtmpfs ...),
// whose files can block or never end.
bool on_pseudo_filesystem(const char* host_path);
// The same for a path on a known device, asking the kernel once per device.
bool on_pseudo_filesystem(const char* host_path, std::uint64_t device);

// The DOS attribute byte of a host entry, from its lstat result and path.
// `parent_device` is the device of the directory it is listed in, so that a
// pseudo file system is only asked about at a mount point.
unsigned host_attributes(const char* host_path, const char* name, const struct stat& link_info,
                         std::uint64_t parent_device);

// True when the host directory is the mapped root of a drive.
bool is_drive_root(const char* host_dir);

// Joins a directory and a name into `out`; false when it does not fit.
bool join_host_path(const char* dir, const char* name, host_path& out);

}  // namespace platform
