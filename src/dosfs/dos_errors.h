// The DOS error numbers, and the one a failed call leaves.
#pragma once

namespace platform {

// Error numbers as the DOS C library leaves them after a failed call.
constexpr int dos_enoent = 2, dos_ebadf = 9, dos_eacces = 13, dos_eexist = 17, dos_einval = 22,
              dos_emfile = 24;
// Not a DOS number: the CRC data file's name is a symbolic link, which is
// never opened (a link planted in a directory others can write would send
// every write of the program to its target).
constexpr int dos_elink = 240;
// Not DOS numbers either: a data file (or its companion) that neither this
// user nor root owns, that its group or others may write, or that is no
// regular file. What it holds decides what is trusted and where records are
// written (a planted one would take every record root makes), so it is never
// used, as ssh never uses such a key.
constexpr int dos_eforeign = 241, dos_eshared = 242, dos_enotregular = 243;
// The system error number after the last failed call.
extern int dos_errno;

}  // namespace platform
