// What the handle calls know of a file open to be measured (for dosfs/ alone).
#pragma once

#include <time.h>

#include <cstdint>

#include "dosfs/file_meta.h"

namespace platform {

// Each file open to be measured, as it stood when it was opened: its length
// until the first read, and its last-write time, which is taken from before
// the reading so that a change made while it is read is never hidden.
struct open_snapshot {
    int fd = -1;
    bool unread = false;
    std::int64_t size = 0;
    struct timespec modified {};
    bool holes = true;  // may hold holes, to be looked for
    file_meta meta{};   // what the descriptor told when it was opened
};
// The snapshot of a handle open to be measured, or nullptr.
open_snapshot* snapshot_of(int fd);

}  // namespace platform
