/*
 * Opens a replaceable path read-only, by default the /proc link that leads to the running program
 * wherever its file lies.
 */
#include "dosfs/own_executable.h"

#include <fcntl.h>

#include <string>

#include "dosfs/dos_errors_internal.h"

namespace platform {

namespace {
std::string own_executable = "/proc/self/exe";
}

void set_own_executable(const char* host_path) {
    // The string keeps its own copy of the path.
    own_executable = host_path;
}

int dos_open_own_executable(int& handle) {
    handle = ::open(own_executable.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) return dos_failure::fail_host();
    return 0;
}

}  // namespace platform
