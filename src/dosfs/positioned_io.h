// Whole reads and writes at an offset, over EINTR and short counts (for
// dosfs/ alone).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// 0, or the system's error number (ENOSPC for a write cut short).
int write_at(int fd, std::int64_t offset, const char* bytes, std::size_t count);
// Bytes read, up to `count` (fewer only at the end of the file), or -1.
long read_at(int fd, std::int64_t offset, char* bytes, std::size_t count);

}  // namespace platform
