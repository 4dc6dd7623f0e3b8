// What the other open files need of the batch of writes (for dosfs/ alone).
#pragma once

#include <sys/stat.h>

namespace platform {

// Whether a batch holds writes of this file back.
bool written_in_batch(const struct stat& info);

}  // namespace platform
