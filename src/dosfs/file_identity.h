// What tells one state of a file from another.
#pragma once

#include <cstdint>

namespace platform {

// What identifies one state of an open file: unchanged while all are equal.
struct file_identity {
    std::uint64_t device, inode;
    std::int64_t size, modified_ns, changed_ns;
    bool operator==(const file_identity&) const = default;
};

}  // namespace platform
