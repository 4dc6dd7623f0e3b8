// Reading the seal's key file: a regular file of its owner's alone (no bit
// for group or others, as mode 0600 has), never through a symbolic link.
// What it holds is never shown, logged or kept beyond the caller's buffer.
#pragma once

#include <array>
#include <cstddef>

namespace platform {

enum class key_file_problem {
    none,
    cannot_open,
    symbolic_link,
    not_regular,
    open_to_others,
    too_long,
    unreadable
};

// Reads at most `text.size()` bytes of the file into `text`, `length` the
// bytes read. `problem` says why not; `error` is the system's error number
// for cannot_open and unreadable, the file's mode for open_to_others.
bool read_key_file(const char* host_path, std::array<char, 160>& text, std::size_t& length,
                   key_file_problem& problem, int& error);

}  // namespace platform
