// Whether the CRC data file and its companion may be used by this user: a
// command looks before it starts, so that records are never read from, nor
// written into, a file another user planted or may change.
#pragma once

namespace crcfile {

struct data_file;

// Who tells of a companion that is no regular file (a FIFO, a directory):
// T and Q themselves, on a line, failing every record it cannot vouch for;
// for every other command, this look, which refuses it.
enum class odd_companion { told_by_check, refused };
// False when both (those `file` names) may be used (or are not there yet). True after a message
// that names the file refused and why: another user owns it, its group or
// others may write it, or (`odd`) a companion that is no regular file. This
// user's own file that others may read is made its owner's alone, and the
// user is told.
bool data_files_refused_to_user(const data_file& file, odd_companion odd);

}  // namespace crcfile
