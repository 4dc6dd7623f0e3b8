/*
 * Builds a text for each file outcome and compares it with the one stored for that command and
 * file, so a repeated failure is not passed on. Field lines are held until the file's outcome
 * arrives, then forwarded ahead of it or dropped; lines that follow under the same name share that
 * decision.
 */
#include "driver/watch_findings.h"

#include <string>

#include "crcfile/companion_entry.h"

namespace driver {
namespace {

// What a finding is: its outcome, the fields that differ and the values
// measured, so that a second change of the same file is a new finding.
std::string finding_of(const report::file_report& report) {
    std::string finding = report::outcome_text(report.outcome);
    finding += ':' + std::to_string(report.differing) + ':';
    if (report.measured != nullptr) finding += report.measured;
    if (report.detail != nullptr) finding += std::string(":") + report.detail;
    // With no measured entry the text ends here, so two findings are then equal when outcome,
    // bits, measured and detail are.
    const auto* measured = static_cast<const crcfile::companion_entry*>(report.measured_entry);
    if (measured == nullptr) return finding;
    for (const crcfile::strong_field_row& f : crcfile::strong_fields) {
        if ((report.differing & crcfile::strong_bit(f.id)) == 0) continue;
        crcfile::value_text text;
        f.show(*measured, text);
        finding += std::string(":") + text.data();
    }
    return finding;
}

}  // namespace

bool told_findings::take(const report::file_report& report, bool is_change) {
    // The command is part of the key, so one file checked by two commands has a separate finding
    // for each.
    std::string key = std::string(report.command) + '\n' + report.name;
    if (!is_change) {
        told_.erase(key);
        return false;
    }
    std::string finding = finding_of(report);
    // The finding is copied, not moved, because the comparison below still needs it when the key
    // exists.
    auto [at, added] = told_.try_emplace(std::move(key), finding);
    if (added) return true;
    if (at->second == finding) return false;
    at->second = std::move(finding);
    return true;
}

void finding_filter::line(const char* label, const char* name, const char* host_path) {
    if (name != last_name_) {
        // The flag keeps a null host path distinct from an empty one when the line is replayed.
        held_.push_back({label, name, host_path != nullptr ? host_path : "", host_path != nullptr});
        return;
    }
    if (last_told_) out_.line(label, name, host_path);
}

void finding_filter::let_lines_through() {
    for (const held_line& h : held_)
        out_.line(h.label.c_str(), h.name.c_str(), h.has_host_path ? h.host_path.c_str() : nullptr);
    held_.clear();
}

void finding_filter::message(const char* text) {
    let_lines_through();
    out_.message(text);
}

void finding_filter::problem(report::problem_kind kind, const char* text) {
    let_lines_through();
    out_.problem(kind, text);
}

void finding_filter::file(const report::file_report& report) {
    const bool passed = report.outcome == report::file_outcome::passed;
    last_name_ = report.name;
    // The call to take comes first so that a pass still erases the stored finding; the pass itself
    // is then forwarded.
    last_told_ = told_.take(report, !passed) || passed;
    if (!last_told_) return held_.clear();
    let_lines_through();
    out_.file(report);
}

void finding_filter::summary(const report::summary_report& report) {
    let_lines_through();
    out_.summary(report);
}

}  // namespace driver
