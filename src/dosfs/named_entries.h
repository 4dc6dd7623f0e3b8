// What a DOS path names, looked at without opening it: whether it is there,
// its attributes, its identity.
#pragma once

#include "dosfs/file_identity.h"

namespace platform {

// The DOS attribute bits, with bits of the system's own above them.
constexpr unsigned attr_read_only = 1, attr_hidden = 2, attr_system = 4, attr_directory = 16;
// Not a DOS bit: an entry that no DOS path can name (a name that another
// entry of its directory shares ignoring case, or one ending in a dot or a
// space, or holding a backslash). The directory search returns such entries,
// under their host names, only when this bit is in the search attribute, so
// that a caller can say what it passed over.
constexpr unsigned attr_unnameable = 0x100;
// Not a DOS bit either: a symbolic link whose target this user may not look
// at. It is searched for as a file, so that opening it fails as a file that
// cannot be read does, never passed over as a broken link in silence.
constexpr unsigned attr_unreadable = 0x200;
// Not a DOS bit: an entry on a kernel pseudo file system (a link into /proc,
// a mount point of one), which counts as system. The directory search
// returns such entries, files and directories, only when this bit is in the
// search attribute, whatever the system bit, so that a walk can name them.
constexpr unsigned attr_pseudo = 0x400;
// Not a DOS bit: a symbolic link that is never followed, one in a sticky
// world-writable directory whose owner owns neither that directory nor the
// link's target (the kernel's protected_symlinks rule, applied whatever the
// sysctl says), or one resolved through a link that others could swap. The
// directory search returns it only when this bit is asked for, so that a
// walk can name what it passes over.
constexpr unsigned attr_refused_link = 0x800;
// Not a DOS bit: an entry recorded as what it is, never opened
// (special_entries.h): a FIFO, socket or device, or a link that leads to no
// regular file that is read. The directory search returns it, whatever its
// other bits, only when this bit is asked for, so that a walk records it.
constexpr unsigned attr_special = 0x1000;

// Attributes of a named file or directory: 0, or a nonzero DOS error number.
int dos_get_attributes(const char* dos_path, unsigned& attributes);
// Whether a path names an entry, as dos_get_attributes finds it (the same
// errors, the same injected faults), without working out its attributes.
int dos_entry_exists(const char* dos_path);
// The identity of a named file, through any symbolic link: 0, or -1.
int dos_path_identity(const char* dos_path, file_identity& identity);

}  // namespace platform
