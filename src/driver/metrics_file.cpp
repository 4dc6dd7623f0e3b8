/*
 * Renders a run's counts as Prometheus gauges and replaces a host file with them.
 * write_metrics_file takes the current time, has metrics_text fill a stack buffer, and passes the
 * text on only if all of it fit, so a cut-off text never replaces the old file.
 */
#include "driver/metrics_file.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "dosfs/replaced_file.h"

namespace driver {
namespace {

// One gauge a row: its name, its help, and its value in the counts.
constexpr struct {
    const char* name;
    const char* help;
    // A pointer to member, so metrics_text can read the row's count from whichever run_counts it
    // is given.
    std::int32_t run_counts::*value;
} count_gauges[] = {
    {"sumwatch_files_checked", "Records the last run checked.", &run_counts::checked},
    {"sumwatch_files_changed", "Recorded files the last run found changed.", &run_counts::changed},
    {"sumwatch_files_new", "Files under the recorded masks without a record.",
     &run_counts::new_files},
    {"sumwatch_files_removed", "Recorded files the last run could not find.", &run_counts::removed},
};

}  // namespace

std::size_t metrics_text(const run_counts& counts, bool success, std::int64_t end_seconds,
                         char* out, std::size_t size) {
    std::size_t at = 0;
    const auto add = [&](const char* name, const char* help, std::int64_t value) {
        // After an overflow the later gauges are skipped; size - at would wrap to a huge unsigned
        // value.
        if (at >= size) return;
        const int n =
            std::snprintf(out + at, size - at, "# HELP %s %s\n# TYPE %s gauge\n%s %" PRId64 "\n",
                          name, help, name, name, value);
        // snprintf returns the length it needed: with 50 bytes left, a 120-byte gauge moves at 70
        // past size. A negative result becomes an overflow too.
        at = n < 0 ? size : at + static_cast<std::size_t>(n);
    };
    for (const auto& g : count_gauges) add(g.name, g.help, counts.*g.value);
    add("sumwatch_last_run_timestamp_seconds", "When the last run ended, in Unix time.",
        end_seconds);
    add("sumwatch_last_run_success",
        "1 when the last run came to its end with its verdict, 0 when it could not check.",
        success ? 1 : 0);
    // The terminating null needs a byte, so a size of 100 holds at most 99 characters.
    return at < size ? at : 0;
}

int write_metrics_file(const char* host_path, const run_counts& counts, bool success) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::array<char, 2048> text;
    const std::size_t length = metrics_text(counts, success, now, text.data(), text.size());
    if (length == 0) return ENOBUFS;
    // node_exporter reads it as another user: counts are no secret.
    return platform::replace_file_whole(host_path, text.data(), length, 0644);
}

}  // namespace driver
