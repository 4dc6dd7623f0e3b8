// The DOS file services on the host: drives mapped to directories, DOS path
// forms, open/read/write/seek/close, attributes, the packed DOS file time and
// the DOS error numbers, with a hook that makes calls fail on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "dosfs/data_file_lock.h"
#include "dosfs/dos_errors.h"
#include "dosfs/dos_paths.h"
#include "dosfs/dos_time.h"
#include "dosfs/fault_injection.h"
#include "dosfs/file_identity.h"
#include "dosfs/file_meta.h"
#include "dosfs/measured_files.h"
#include "dosfs/named_entries.h"
#include "dosfs/own_executable.h"
#include "dosfs/write_batch.h"

namespace platform {

// What an operation on the CRC data file does with it.
enum class data_use {
    read,   // a shared lock; opened read-only when it cannot be opened for writing
    write,  // an exclusive lock; read-write only
    peek,   // as read, but only when the lock can be had at once (fails with EACCES)
};
// Opens the CRC data file read-write, creating it when missing (never through
// a symbolic link, and readable and writable by its owner alone, whatever the
// umask), and holds its lock until it is closed. A name that is a symbolic
// link is refused with dos_elink. 0 with the handle, or -1.
int dos_open_data_file(const char* dos_path, int& handle, data_use use = data_use::write);
// Looks at the data file (or its companion) before a command uses it,
// without opening anything that is not a regular file: 0 when it may be used
// or is not there; else dos_elink, dos_eforeign, dos_eshared or
// dos_enotregular. This user's own file that others may read is made its
// owner's alone first (its mode & 0700; `narrowed_from` the old mode, else -1).
int dos_check_data_file(const char* dos_path, int& narrowed_from);
// A reading run's key wait (T, Q, V): no lock is held across it. The lock
// of a data handle opened to read is let go before the wait, the handle
// staying open, and taken again after, waiting for it as an open does (the
// notice of data_file_lock.h). 0, or -1 when the wait was given up or the lock could not
// be had. What the handle knew of the file is forgotten: others may have
// written it meanwhile.
void dos_let_lock_go(int handle);
int dos_take_lock_again(int handle, const char* dos_path);
// Makes what was written to the data file durable: 0, or -1 (a full disk or
// an I/O error can surface only here). Either way the close that follows
// does not try again: a failed commit is the caller's to report and undo.
int dos_commit(int handle);
// Cuts an open file back to `length` bytes: 0 or -1.
int dos_truncate(int handle, std::int64_t length);

long dos_read(int handle, void* buffer, unsigned long count);  // bytes read, or -1
// Writes all `count` bytes: `count`, or -1 (also when only part was written).
long dos_write(int handle, const void* buffer, unsigned long count);
// Reads at an offset without moving the position: bytes read, or -1.
long dos_read_at(int handle, std::int64_t offset, void* buffer, unsigned long count);
int dos_seek(int handle, std::int64_t offset);  // from the start; 0 or -1
int dos_close(int handle);                      // 0 or -1
std::int64_t dos_file_length(int handle);       // or -1
// The last-write date and time words of an open file (UTC): 0 or -1.
int dos_get_file_time(int handle, std::uint16_t& date, std::uint16_t& time);

// A data file written in a batch is identified, until it is durable, as the
// batch has made it.
int dos_file_identity(int handle, file_identity& identity);
// Stamps an open file's last-write time with the exact time now. File systems
// keep times in coarse ticks; a stamp finer than the tick makes any later
// write by another program change the time, so that it is always seen.
int dos_mark_modified(int handle);

// One line on standard error, before the screen is taken over.
void report_startup_error(const char* text);
// Writes text as it is to standard output or standard error (the front end
// without a screen). False when it could not be written.
bool write_standard_output(std::string_view text);
bool write_standard_error(std::string_view text);
// A report's lines to a standard output that is no terminal are gathered in
// blocks, one write a block rather than a line: a block goes out when it
// is full, when 100 ms have passed since the last, before anything is
// written to standard error, while the run waits (for a lock, a large
// file, a durable point) and at flush_standard_output, which the report
// calls at its end. A failed write is told by the next call.
void gather_standard_output(bool on);
// False when what was gathered could not all be written (errno says why).
bool flush_standard_output();
// Installs the handlers that turn SIGTERM, SIGHUP, SIGINT and SIGQUIT into
// a request to end the run, for a run without the terminal.
void request_termination_on_signals();

}  // namespace platform
