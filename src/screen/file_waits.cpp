#include "screen/file_waits.h"

#include "dosfs/wait_hooks.h"
#include "report/output_blocks.h"
#include "report/user_stop.h"
#include "terminal/keyboard.h"

namespace screen {
namespace {

void flush_report_output() {
    // A failed write is told by the report's next write, not by the wait.
    report::flush_standard_output();
}

}  // namespace

void install_file_wait_hooks() {
    platform::set_wait_hooks({.before_waiting = flush_report_output,
                              .keep_responsive = platform::keep_responsive,
                              .end_requested = report::end_requested,
                              .stop_requested = report::stop_requested});
}

}  // namespace screen
