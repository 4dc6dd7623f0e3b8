// Making the DOS file services fail on purpose, as tests do.
#pragma once

namespace platform {

// Making calls fail on purpose (tests): the call of that kind after `skip`
// matching calls fails with `error_number`.
enum class fault_op { open, read, write, seek, close, file_time, length, attributes, find, commit };
// The companion file beside the data file takes only the faults aimed at it,
// and they touch nothing else, so faults aimed at the data file's own calls
// are taken by those calls whether the companion is written or not.
enum class fault_target { any, data_file, measured_file, companion };
// While set, the calls made are the companion file's; gives what it was.
bool set_companion_calls(bool on);
void inject_fault(fault_op op, int error_number, fault_target target = fault_target::any,
                  int skip = 0);
void clear_faults();
// True while an injected fault waits to be taken.
bool faults_pending();
// Used by the services: the injected error for this call, or 0.
int take_fault(fault_op op, bool data_file);

}  // namespace platform
