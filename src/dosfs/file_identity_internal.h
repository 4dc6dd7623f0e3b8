// A file's identity from what fstat or stat told of it (for dosfs/ alone).
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "dosfs/file_identity.h"

namespace platform {

inline file_identity identity_of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            info.st_size, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec,
            info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec};
}

}  // namespace platform
