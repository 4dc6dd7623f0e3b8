/*
 * Holds the one installed sink and the words for the outcomes. Reports of files and problems go
 * straight to that sink and are dropped when there is none.
 */
#include "report/report.h"

#include <iterator>

namespace report {
namespace {

report_sink* installed = nullptr;

constexpr struct {
    file_outcome id;
    const char* text;
} outcome_texts[] = {
    {file_outcome::passed, "passed"},
    {file_outcome::failed, "failed"},
    {file_outcome::added, "added"},
    {file_outcome::updated, "updated"},
    {file_outcome::found, "found"},
    {file_outcome::deleted, "deleted"},
    {file_outcome::computed, "computed"},
    {file_outcome::recorded, "recorded"},
    {file_outcome::damaged, "damaged"},
    {file_outcome::no_record, "no record"},
    {file_outcome::open_error, "open error"},
    {file_outcome::not_found, "not found"},
    {file_outcome::new_file, "new"},
    {file_outcome::too_long, "too long"},
    {file_outcome::no_name, "no name"},
    {file_outcome::unreadable, "unreadable"},
    {file_outcome::system, "system"},
    {file_outcome::link, "link"},
    {file_outcome::error, "error"},
    {file_outcome::data_file_error, "data file error"},
    {file_outcome::passed_over, "passed over"},
};

// outcome_text() indexes the table by the enum's value, so row i must hold outcome i. Swapping the
// first two rows fails the loop at i = 0, and leaving out the last row fails the size test; either
// stops the build.
constexpr bool one_row_per_outcome() {
    for (std::size_t i = 0; i < std::size(outcome_texts); ++i)
        if (static_cast<std::size_t>(outcome_texts[i].id) != i) return false;
    return std::size(outcome_texts) == file_outcome_count;
}
static_assert(one_row_per_outcome(), "each outcome has its row, in order");

}  // namespace

const char* outcome_text(file_outcome outcome) {
    return outcome_texts[static_cast<std::size_t>(outcome)].text;
}

report_sink* active_report_sink() {
    return installed;
}

// Only the pointer is kept: the sink must live until another is installed or nullptr puts the
// screen back in use.
void install_report_sink(report_sink* sink) {
    installed = sink;
}

void report_file(const file_report& report) {
    if (installed != nullptr) installed->file(report);
}

void report_problem(problem_kind kind, const char* text) {
    if (installed != nullptr) installed->problem(kind, text);
}

}  // namespace report
