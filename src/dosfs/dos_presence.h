// Whether the entry that a DOS path names is there, asked of the host
// without opening or creating anything, and why not: what a front end needs
// to tell a user that a name leads nowhere.
#pragma once

#include <cstddef>

#include "dosfs/dos_paths.h"

namespace platform {

struct entry_presence {
    int error = 0;  // 0: it is there; else the host's errno (ENOENT, ENOTDIR, EACCES ...)
    bool drive_mapped = true;  // false: the path's drive names no directory (error ENOENT)
    host_path host{};          // the host path it names; empty when it could not be resolved
};

// The entry itself; a symbolic link counts as there, whatever it points at.
entry_presence dos_entry_presence(const char* dos_path);
// A directory, through symbolic links; ENOTDIR when the path names anything else.
entry_presence dos_directory_presence(const char* dos_path);

// Where the path leads and why nothing is there, as the host's own tools say
// it ("/var/lib/sumwatch/CRC.DAT: No such file or directory"), into `out`.
void describe_absence(const char* dos_path, const entry_presence& presence, char* out,
                      std::size_t size);

// Why the CRC data file that a DOS path names could not be opened or
// created, asked again of the host without creating anything, as the host's
// own tools say it: false when the host finds no reason (a lock another
// process holds, a link the caller has named already).
bool describe_data_file_failure(const char* dos_path, char* out, std::size_t size);

}  // namespace platform
