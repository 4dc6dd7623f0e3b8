// Where a file's bytes lie: a hole reads as zero bytes and holds no data, so
// measuring folds it without reading it. A sparse file of any apparent size
// is then measured as fast as the data it holds.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace platform {

// True when the file may hold holes worth looking for: fewer blocks than its
// length needs, and large enough that reading a hole would cost more than
// asking where it is (a small file kept inside its directory entry has no
// blocks at all).
bool may_have_holes(const struct stat& info);

// The run of the open file from `offset`, at most `length` bytes: first
// `hole` bytes that read as zeros, then `data` bytes to read. Both 0 at the
// end of the file. A file system that cannot tell has no holes. 0, or -1
// with errno set.
int next_data_run(int fd, std::int64_t offset, std::int64_t length, std::int64_t& hole,
                  std::int64_t& data);

}  // namespace platform
