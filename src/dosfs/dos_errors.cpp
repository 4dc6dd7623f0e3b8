/*
 * Records failures in one process-wide number, which nothing here resets on success.
 */
#include "dosfs/dos_errors.h"

#include <cerrno>

#include "dosfs/dos_errors_internal.h"
#include "dosfs/host_fs.h"

namespace platform {

int dos_errno = 0;

namespace dos_failure {

int fail(int error) {
    dos_errno = error;
    return -1;
}

// Call before any cleanup that may overwrite errno.
int fail_host() {
    return fail(dos_error_from_host(errno));
}

// ENOTDIR counts too: a parent in the path may have become a file.
bool gone(int error) {
    return error == ENOENT || error == ENOTDIR;
}

}  // namespace dos_failure

}  // namespace platform
