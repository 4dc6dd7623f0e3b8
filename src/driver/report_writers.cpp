#include "driver/report_writers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "crcfile/record.h"
#include "platform/cp437.h"
#include "platform/dos_files.h"

namespace driver {
namespace {

constexpr int fine = 0, check_failed = 1, usage_error = 2, stopped = 3;

// What an outcome says of the run; "*" stands for every command.
constexpr struct {
    const char* command;
    const char* outcome;
    int severity;
} outcome_severities[] = {
    // C measures any file: one it cannot is an error that stopped it.
    {"compute", "not found", stopped},
    {"compute", "open error", stopped},
    // --new reports new files; what it passes over is told, not a finding.
    {"new", "too long", fine},
    {"new", "no name", fine},
    {"new", "unreadable", fine},
    {"new", "system", fine},
    {"*", "passed", fine},
    {"*", "added", fine},
    {"*", "updated", fine},
    {"*", "found", fine},
    {"*", "deleted", fine},
    {"*", "computed", fine},
    {"*", "recorded", fine},
    {"*", "failed", check_failed},
    {"*", "damaged", check_failed},
    {"*", "no record", check_failed},
    {"*", "open error", check_failed},
    {"*", "not found", check_failed},
    {"*", "new", check_failed},
    {"*", "too long", check_failed},
    {"*", "no name", check_failed},
    {"*", "unreadable", check_failed},
    {"*", "system", check_failed},
    {"add", "error", check_failed},
    {"add-dir", "error", check_failed},
    {"new", "error", check_failed},
    {"*", "error", stopped},
    {"*", "data file error", stopped},
};

int severity_of(const char* command, const char* outcome) {
    for (const auto& s : outcome_severities) {
        if (std::strcmp(s.outcome, outcome) != 0) continue;
        if (std::strcmp(s.command, "*") == 0 || std::strcmp(s.command, command) == 0)
            return s.severity;
    }
    return stopped;
}

// What a problem says of the run; a file's own problem is told by its outcome.
constexpr struct {
    screen::problem_kind kind;
    int severity;
} problem_severities[] = {
    {screen::problem_kind::file, fine},
    {screen::problem_kind::data_file, stopped},
    {screen::problem_kind::usage, usage_error},
    {screen::problem_kind::directory, stopped},
    {screen::problem_kind::no_match, check_failed},
};

constexpr const char* flag_fields[] = {"entry_error", "open_error", "close_error"};

// Names go out as their code page 437 glyphs, never as raw bytes.
std::string shown(const char* text) {
    return platform::cp437_to_locale(text);
}

std::string as_json_text(const char* text) {
    return platform::cp437_to_utf8(text);
}

std::string field_of(const char* line, crcfile::record_span span) {
    return std::string(line + span.offset, static_cast<std::size_t>(span.length));
}

}  // namespace

void command_sink::write_line(const std::string& text) {
    // As the host's own tools do, a report that could not be written ends
    // the run with a word on standard error, once.
    if (write_error_ != 0 || platform::write_standard_output(text + "\n")) return;
    write_error_ = errno != 0 ? errno : EIO;
}

void command_sink::line(const char* label, const char* name) {
    if (json_) return;
    write_line(shown(label) + shown(name));
}

void command_sink::message(const char* text) {
    if (json_) return;
    write_line(shown(text));
}

void command_sink::problem(screen::problem_kind kind, const char* text) {
    platform::write_standard_error("sumwatch: " + shown(text) + "\n");
    for (const auto& p : problem_severities)
        if (p.kind == kind) worst_ = std::max(worst_, p.severity);
}

void command_sink::file(const screen::file_report& report) {
    ++files_;
    worst_ = std::max(worst_, severity_of(command_, report.outcome));
    for (auto& c : counts_) {
        if (c.outcome == nullptr) c.outcome = report.outcome;
        if (std::strcmp(c.outcome, report.outcome) != 0) continue;
        ++c.count;
        break;
    }
    if (!json_) return;
    nlohmann::json object = {{"command", report.command},
                             {"name", as_json_text(report.name)},
                             {"outcome", report.outcome}};
    if (report.detail != nullptr) object["detail"] = report.detail;
    if (report.differing != 0) {
        nlohmann::json differences = nlohmann::json::object();
        for (const crcfile::compared_field& f : crcfile::compared_fields) {
            if ((report.differing & crcfile::field_bit(f.id)) == 0) continue;
            nlohmann::json values = nlohmann::json::object();
            if (report.stored != nullptr) values["stored"] = field_of(report.stored, f.span);
            if (report.measured != nullptr) values["measured"] = field_of(report.measured, f.span);
            differences[f.name] = values;
        }
        unsigned bit = crcfile::compared_fields.size();
        for (const char* flag : flag_fields)
            if ((report.differing & (1u << bit++)) != 0) differences[flag] = true;
        object["differences"] = differences;
    }
    write_line(object.dump());
}

void command_sink::summary(const screen::summary_report& report) {
    summary_written_ = true;
    if (!json_) {
        for (int i = 0; i < report.rows; ++i) write_line(report.lines[i]);
        return;
    }
    nlohmann::json counts = nlohmann::json::object();
    for (int i = 0; i < report.rows; ++i) counts[report.labels[i]] = report.counts[i];
    write_line(nlohmann::json({{"summary", counts}}).dump());
}

bool command_sink::entry(char* text, int capacity) {
    // The dialog is asked once per command; a second ask would be a second name.
    if (entry_ == nullptr || entry_taken_) return false;
    entry_taken_ = true;
    std::strncpy(text, entry_, static_cast<std::size_t>(capacity - 1));
    text[capacity - 1] = '\0';
    return true;
}

void command_sink::finish() {
    if (json_ && !summary_written_) write_summary_of_outcomes();
    if (write_error_ != 0)
        platform::write_standard_error(std::string("sumwatch: write error: ") +
                                       std::strerror(write_error_) + "\n");
}

void command_sink::write_summary_of_outcomes() {
    nlohmann::json counts = {{"files", files_}};
    for (const auto& c : counts_)
        if (c.outcome != nullptr) counts[c.outcome] = c.count;
    write_line(nlohmann::json({{"summary", counts}}).dump());
}

int command_sink::exit_status() const {
    return write_error_ != 0 ? std::max(worst_, stopped) : worst_;
}

}  // namespace driver
