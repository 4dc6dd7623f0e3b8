/*
 * Report text collects in one process-wide block and goes out in a single write once it reaches 64
 * KB or 100 ms have passed since the last one. No timer runs: the age is looked at only when more
 * text arrives, so a pause needs an explicit flush. A write error sticks and fails later calls
 * until gather_standard_output resets it.
 */
#include "report/output_blocks.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "dosfs/output_kind.h"
#include "dosfs/write_all.h"

namespace report {
namespace {

// Standard output and standard error, as every process is given them.
constexpr int standard_output = 1;
constexpr int standard_error = 2;

constexpr std::size_t block_bytes = 64 << 10;
constexpr std::int64_t most_held_ms = 100;

struct gathered_output {
    bool on = false;
    std::string block;
    int error = 0;  // of the last write that failed
    std::int64_t written_ms = 0;
};
gathered_output output;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void gather_standard_output(bool on) {
    flush_standard_output();
    output.on = on && !platform::standard_output_is_terminal();
    output.error = 0;
    output.written_ms = now_ms();
}

bool flush_standard_output() {
    if (!output.block.empty()) {
        if (const int error =
                platform::write_all(standard_output, output.block.data(), output.block.size()))
            output.error = error;
        // Dropped even after a failure, since part of it may already be out and a second try would
        // repeat that part.
        output.block.clear();
        output.written_ms = now_ms();
    }
    if (output.error == 0) return true;
    errno = output.error;
    return false;
}

bool write_standard_output(std::string_view text) {
    if (!output.on) return platform::write_all(standard_output, text.data(), text.size()) == 0;
    if (output.error != 0) {
        errno = output.error;
        return false;
    }
    output.block.append(text);
    // With 65,000 bytes held, 20 more make 65,020, still under 65,536, so only the age can send
    // them.
    if (output.block.size() < block_bytes && now_ms() - output.written_ms < most_held_ms)
        return true;
    return flush_standard_output();
}

bool write_standard_error(std::string_view text) {
    // What was written before it comes before it.
    flush_standard_output();
    return platform::write_all(standard_error, text.data(), text.size()) == 0;
}

}  // namespace report
