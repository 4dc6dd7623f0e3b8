// --metrics FILE: a run's counts and end as a Prometheus text file, for
// node_exporter's textfile collector, so that a fleet's monitoring sees each
// machine's last check (and a check that stopped coming) without reading
// its reports.
#pragma once

#include <cstddef>
#include <cstdint>

namespace driver {

// What a run found, as its report counted it.
struct run_counts {
    std::int32_t checked = 0;  // records checked
    std::int32_t changed = 0;  // of those, failed (their files there)
    std::int32_t new_files = 0;
    std::int32_t removed = 0;  // of those, whose files could not be found
};

// The text of the file, into `out` of `size` bytes: its length, or 0 when
// it does not fit. `success` is whether the run came to its end with its
// verdict (exit status 0 or 1); `end_seconds`, when it ended (Unix time).
std::size_t metrics_text(const run_counts& counts, bool success, std::int64_t end_seconds,
                         char* out, std::size_t size);

// Replaces the file at `host_path` with the run's metrics, ending now: 0, or
// the host's errno.
int write_metrics_file(const char* host_path, const run_counts& counts, bool success);

}  // namespace driver
