// The CRC data file's lock: held across several operations (reentrant),
// waited for while another process holds it, and who that is.
#pragma once

namespace platform {

// Keeps the data file's exclusive lock across several opens and closes
// (reentrant). False when it could not be taken.
bool dos_hold_data_file_lock(const char* dos_path);
void dos_release_data_file_lock();
// Lets go of a data file lock still held, as at start-up (tests).
void reset_data_file_lock();

// While another process holds the data file's lock, the open waits, and
// tells this notice: first `started`, then `waiting` about every 20 ms
// (return false to give up: the open then fails with EACCES), and `ended`
// once the wait is over. A termination request also ends the wait.
enum class lock_wait_phase { started, waiting, ended };
using lock_wait_notice = bool (*)(const char* dos_path, lock_wait_phase phase);
void set_lock_wait_notice(lock_wait_notice notice);
// During a wait, a process that holds the lock waited for now (one with a
// descriptor on the open file description the lock belongs to, which need
// not be the process that took it); 0 when none can be found, or outside a
// wait.
long dos_lock_holder();

}  // namespace platform
