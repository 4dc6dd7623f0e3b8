#include "screen/file_waits.h"

#include "dosfs/wait_hooks.h"
#include "report/output_blocks.h"
#include "terminal/keyboard.h"

namespace screen {
namespace {

void flush_report_output() {
    // A failed write is told by the report's next write, not by the wait.
    report::flush_standard_output();
}

bool end_requested() {
    return platform::termination_requested() != 0;
}

bool end_requested_or_escape() {
    return end_requested() || platform::take_queued_escape();
}

}  // namespace

void install_file_wait_hooks() {
    platform::set_wait_hooks({.before_waiting = flush_report_output,
                              .keep_responsive = platform::keep_responsive,
                              .end_requested = end_requested,
                              .stop_requested = end_requested_or_escape});
}

}  // namespace screen
