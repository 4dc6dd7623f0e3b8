// Who holds a flock lock on a file. The lock belongs to an open file
// description, not to a process: the process that took it may be gone while
// a child it left the descriptor to holds it still (`flock FILE sleep` with
// flock killed), so the pid the system recorded for the lock names nobody,
// or by now some other process. A holder is a process with a descriptor on
// that description, as its fdinfo tells.
#pragma once

namespace platform {

// A process other than this one that holds a flock lock on the file open as
// `fd` now; 0 when none can be found (the holders are another user's, or
// hidden from this one, or the lock has gone).
long flock_holder_of(int fd);

}  // namespace platform
