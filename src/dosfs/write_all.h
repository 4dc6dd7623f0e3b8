// Writing to a descriptor the host may cut short: a signal, a pipe or a
// terminal that takes part of it.
#pragma once

#include <cstddef>

namespace platform {

// Writes all `count` bytes, or says why not: 0, or the host's error number
// (also left in errno; EIO when the host wrote nothing and gave no reason).
// The one place that carries on after an interrupted or short write.
int write_all(int fd, const void* bytes, std::size_t count);

}  // namespace platform
