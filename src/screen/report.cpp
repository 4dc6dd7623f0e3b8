/*
 * Passes file reports and problem texts on to the one installed sink, which is not owned here;
 * with none installed they are dropped.
 */
#include "screen/report.h"

namespace screen {
namespace {

report_sink* installed = nullptr;

}  // namespace

report_sink* active_report_sink() {
    return installed;
}

void install_report_sink(report_sink* sink) {
    installed = sink;
}

void report_file(const file_report& report) {
    if (installed != nullptr) installed->file(report);
}

void report_problem(problem_kind kind, const char* text) {
    if (installed != nullptr) installed->problem(kind, text);
}

}  // namespace screen
