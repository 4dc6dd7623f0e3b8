// How the DOS file services fail a call (for the files of dosfs/ alone).
#pragma once

namespace platform::dos_failure {

// Leaves `error` in dos_errno: -1, what a failed call returns.
int fail(int error);
// The same with the DOS number of the host's errno.
int fail_host();
// Whether a host error says the entry is not there (any longer): what path
// resolution remembered may be out of date.
bool gone(int error);

}  // namespace platform::dos_failure
