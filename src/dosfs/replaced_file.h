// A small file that readers take whole (a monitoring agent's text file):
// replaced at once, so that no reader ever sees half of it.
#pragma once

#include <cstddef>

namespace platform {

// Writes `size` bytes to a new file beside `host_path`, with `mode`, makes
// it durable and renames it over `host_path`: 0, or the host's errno. A
// reader sees the old file or the new one; a failure leaves the old one.
int replace_file_whole(const char* host_path, const char* bytes, std::size_t size, unsigned mode);

}  // namespace platform
