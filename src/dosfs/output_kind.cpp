/*
 * Asks isatty about standard output; a failed query counts as no terminal.
 */
#include "dosfs/output_kind.h"

#include <unistd.h>

namespace platform {

bool standard_output_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

}  // namespace platform
