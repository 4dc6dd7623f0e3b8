#include "driver/report_writers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "crcfile/companion_entry.h"
#include "crcfile/record.h"
#include "dosfs/dos_paths.h"
#include "dosfs/dos_presence.h"
#include "driver/exit_status.h"
#include "report/output_blocks.h"
#include "terminal/cp437.h"
#include "terminal/system_log.h"

namespace driver {
namespace {

constexpr int fine = exit_all_well, check_failed = exit_check_failed, usage_error = exit_usage,
              stopped = exit_stopped;

using report::file_outcome;

// What an outcome says of the run; nullptr stands for every command.
constexpr struct {
    const char* command;
    file_outcome outcome;
    int severity;
} outcome_severities[] = {
    // C measures any file: one it cannot is an error that stopped it.
    {"compute", file_outcome::not_found, stopped},
    {"compute", file_outcome::open_error, stopped},
    // --new reports new files, and each entry it cannot record (a name no
    // DOS path can name, a path too long): a setuid shell planted as
    // 'sh.' must never pass a nightly check. What it passes over unread
    // is told, not a finding.
    {"new", file_outcome::unreadable, fine},
    {"new", file_outcome::system, fine},
    {"new", file_outcome::link, fine},
    {nullptr, file_outcome::passed, fine},
    {nullptr, file_outcome::added, fine},
    {nullptr, file_outcome::updated, fine},
    {nullptr, file_outcome::found, fine},
    {nullptr, file_outcome::deleted, fine},
    {nullptr, file_outcome::computed, fine},
    {nullptr, file_outcome::recorded, fine},
    {nullptr, file_outcome::failed, check_failed},
    {nullptr, file_outcome::damaged, check_failed},
    {nullptr, file_outcome::no_record, check_failed},
    {nullptr, file_outcome::open_error, check_failed},
    {nullptr, file_outcome::not_found, check_failed},
    {nullptr, file_outcome::new_file, check_failed},
    {nullptr, file_outcome::too_long, check_failed},
    {nullptr, file_outcome::no_name, check_failed},
    {nullptr, file_outcome::unreadable, check_failed},
    {nullptr, file_outcome::system, check_failed},
    {nullptr, file_outcome::link, check_failed},
    {"add", file_outcome::error, check_failed},
    {"add-dir", file_outcome::error, check_failed},
    {"new", file_outcome::error, check_failed},
    {nullptr, file_outcome::error, stopped},
    {nullptr, file_outcome::data_file_error, stopped},
    {nullptr, file_outcome::passed_over, stopped},
};

int severity_of(const char* command, file_outcome outcome) {
    for (const auto& s : outcome_severities) {
        if (s.outcome != outcome) continue;
        if (s.command == nullptr || std::strcmp(s.command, command) == 0) return s.severity;
    }
    return stopped;
}

// What a problem says of the run; a file's own problem is told by its outcome.
constexpr struct {
    report::problem_kind kind;
    int severity;
} problem_severities[] = {
    {report::problem_kind::file, fine},
    {report::problem_kind::data_file, stopped},
    {report::problem_kind::usage, usage_error},
    {report::problem_kind::directory, stopped},
    {report::problem_kind::no_match, check_failed},
    {report::problem_kind::data_file_unopened, stopped},
};

// Names go out as their code page 437 glyphs, never as raw bytes.
std::string shown(const char* text) {
    return platform::cp437_to_locale(text);
}

std::string as_json_text(const char* text) {
    return platform::cp437_to_utf8(text);
}

// The host path a DOS name leads to; empty when it leads to none.
std::string host_path_derived(const char* dos_name) {
    platform::host_path host;
    if (dos_name == nullptr || dos_name[0] == '\0' ||
        platform::resolve_dos_path(dos_name, host) != 0)
        return {};
    return host.data();
}

// The host path of a file reported: the one its companion entry holds (the
// bytes the host gave when it was recorded, so a file since deleted is
// named as it was spelt), else the one its DOS name leads to.
std::string host_path_of(const char* dos_name, const char* recorded) {
    if (recorded != nullptr && recorded[0] != '\0') return recorded;
    return host_path_derived(dos_name);
}

// What --changes leaves out of the text: passes, and what a walk passes
// over unread (counted, but no change). An entry it cannot record is a
// change: nothing else would ever tell of it.
constexpr std::string_view unchanged_labels[] = {"PASSED:", "NO READ:", "SYSTEM:", "LINK:"};

std::string_view trimmed_label(const char* label) {
    std::string_view text(label);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

bool tells_no_change(const char* label) {
    const std::string_view text = trimmed_label(label);
    return std::find(std::begin(unchanged_labels), std::end(unchanged_labels), text) !=
           std::end(unchanged_labels);
}

// The lines whose text is not a DOS name, and is never given a host path
// made from one: an entry no DOS path can name is shown as the host spells
// it (its name taken as a DOS path leads elsewhere: 'sh.' to sh, 'a\b'
// into a), and the lines about the companion, its extension file, the seals
// and the data file say what they say in words.
constexpr std::string_view text_labels[] = {
    "NO NAME:",         "COMPANION ERROR:", "NO STRONG CHECK:",
    "SEALS UNCHECKED:", "SET SEAL ERROR:",  "CRC FILE CHANGED:"};

bool names_another_file(const char* label) {
    const std::string_view text = trimmed_label(label);
    return std::find(std::begin(text_labels), std::end(text_labels), text) != std::end(text_labels);
}

// The outcomes of a walk that --changes counts as passed over, and of those
// the entries that cannot be recorded.
constexpr file_outcome passed_over_outcomes[] = {file_outcome::too_long, file_outcome::no_name,
                                                 file_outcome::unreadable, file_outcome::system,
                                                 file_outcome::link};
constexpr file_outcome unrecordable_outcomes[] = {file_outcome::too_long, file_outcome::no_name};

std::string field_of(const char* line, crcfile::record_span span) {
    return std::string(line + span.offset, static_cast<std::size_t>(span.length));
}

}  // namespace

void command_sink::write_line(const std::string& text) {
    // As the host's own tools do, a report that could not be written ends
    // the run with a word on standard error, once.
    if (write_error_ != 0 || report::write_standard_output(text + "\n")) return;
    write_error_ = errno != 0 ? errno : EIO;
}

void command_sink::hold_line(std::vector<std::string>& lines, std::string text) {
    lines.push_back(std::move(text));
}

void command_sink::line(const char* label, const char* name, const char* host_path) {
    if (json_) return;
    const std::string host =
        host_paths_ && !names_another_file(label) ? host_path_of(name, host_path) : std::string();
    std::string text = shown(label) + shown(host.empty() ? name : host.c_str());
    if (!changes_only_) return write_line(text);
    if (!tells_no_change(label)) hold_line(changed_lines_, std::move(text));
}

void command_sink::message(const char* text) {
    if (json_) return;
    if (changes_only_) return hold_line(closing_lines_, shown(text));
    write_line(shown(text));
}

void command_sink::problem(report::problem_kind kind, const char* text) {
    if (system_log_ && kind != report::problem_kind::data_file_unopened)
        platform::write_system_log(platform::log_level::error, as_json_text(text));
    if (kind == report::problem_kind::data_file_unopened) {
        find_why_data_file_unopened(text);
    } else {
        report::write_standard_error("sumwatch: " + shown(text) + "\n");
    }
    // After the message that the data file could not be opened, which a
    // run may keep back until its work window is gone.
    if (kind == report::problem_kind::data_file) tell_why_data_file_unopened();
    for (const auto& p : problem_severities)
        if (p.kind == kind) worst_ = std::max(worst_, p.severity);
}

void command_sink::file(const report::file_report& report) {
    ++files_;
    const file_outcome outcome = report.outcome;
    worst_ = std::max(worst_, severity_of(command_, outcome));
    ++counts_[static_cast<std::size_t>(outcome)];
    const bool changed = severity_of(command_, outcome) >= check_failed;
    if (changed) ++changes_;
    if (changed && system_log_) log_file(report);
    if (changes_only_ && !changed) return;
    if (!json_) return;
    nlohmann::json object = {{"command", report.command},
                             {"name", as_json_text(report.name)},
                             {"outcome", report::outcome_text(outcome)}};
    if (report.detail != nullptr) object["detail"] = report.detail;
    // The host path beside the DOS name, for tools that know no drives.
    const std::string host = outcome == file_outcome::no_name
                                 ? std::string()
                                 : host_path_of(report.name, report.host_path);
    if (!host.empty()) object["path"] = as_json_text(host.c_str());
    if (report.differing != 0) {
        nlohmann::json differences = nlohmann::json::object();
        for (const crcfile::compared_field& f : crcfile::compared_fields) {
            if ((report.differing & crcfile::field_bit(f.id)) == 0) continue;
            nlohmann::json values = nlohmann::json::object();
            if (report.stored != nullptr) values["stored"] = field_of(report.stored, f.span);
            if (report.measured != nullptr) values["measured"] = field_of(report.measured, f.span);
            differences[f.name] = values;
        }
        const auto* stored = static_cast<const crcfile::companion_entry*>(report.stored_entry);
        const auto* measured = static_cast<const crcfile::companion_entry*>(report.measured_entry);
        for (const crcfile::strong_field_row& f : crcfile::strong_fields) {
            if ((report.differing & crcfile::strong_bit(f.id)) == 0) continue;
            nlohmann::json values = nlohmann::json::object();
            crcfile::value_text text;
            if (stored != nullptr) {
                f.show(*stored, text);
                values["stored"] = as_json_text(text.data());
            }
            if (measured != nullptr) {
                f.show(*measured, text);
                values["measured"] = as_json_text(text.data());
            }
            differences[f.name] = values;
        }
        for (const crcfile::check_flag_row& flag : crcfile::check_flags)
            if ((report.differing & crcfile::flag_bit(flag.id)) != 0) differences[flag.name] = true;
        object["differences"] = differences;
    }
    if (changes_only_) return hold_line(changed_lines_, object.dump());
    write_line(object.dump());
}

void command_sink::tell_line(const std::string& text, const std::string& logged,
                             const nlohmann::json& object, int severity) {
    ++files_;
    worst_ = std::max(worst_, severity);
    if (system_log_)
        platform::write_system_log(
            severity >= check_failed ? platform::log_level::warning : platform::log_level::notice,
            logged);
    write_line(json_ ? object.dump() : text);
}

void command_sink::tell_summary(const std::string& text, const nlohmann::json& counts,
                                bool stopped) {
    summary_written_ = true;
    own_summary_ = true;
    if (system_log_)
        platform::write_system_log(
            worst_ >= check_failed ? platform::log_level::warning : platform::log_level::notice,
            "summary: " + text);
    if (json_) return write_closing_object(counts, stopped);
    write_line(text);
}

void command_sink::summary(const report::summary_report& report) {
    summary_written_ = true;
    for (int i = 0; i < report.rows; ++i) {
        const std::string_view label = report.labels[i];
        if (label == "checked") checked_ += report.counts[i];
        if (label == "not_passed") not_passed_ += report.counts[i];
        if (label == "not_found") not_found_ += report.counts[i];
    }
    for (int i = 0; i < report.rows; ++i)
        logged_summary_ += std::string(logged_summary_.empty() ? "" : ", ") + report.labels[i] +
                           " " + std::to_string(report.counts[i]);
    if (report.stopped) {
        stopped_check_ = true;
        stopped_records_ = report.records;
        for (int i = 0; i < report.rows; ++i)
            if (std::strcmp(report.labels[i], "checked") == 0) stopped_checked_ = report.counts[i];
    }
    if (changes_only_) {
        for (int i = 0; i < report.rows; ++i) {
            closing_lines_.push_back(report.lines[i]);
            changes_summary_[report.labels[i]] = report.counts[i];
        }
        if (report.stopped && report.records >= 0) changes_summary_["records"] = report.records;
        return;
    }
    if (!json_) {
        for (int i = 0; i < report.rows; ++i) write_line(report.lines[i]);
        return;
    }
    nlohmann::json counts = nlohmann::json::object();
    for (int i = 0; i < report.rows; ++i) counts[report.labels[i]] = report.counts[i];
    if (report.stopped && report.records >= 0) counts["records"] = report.records;
    write_closing_object(counts, report.stopped);
}

// The last object of a JSON report. A run that was stopped ends it with
// "stopped":true, so that a reader of the last line alone never takes the
// counts so far for a whole run's.
void command_sink::write_closing_object(const nlohmann::json& summary, bool stopped) {
    nlohmann::ordered_json object;
    object["summary"] = nlohmann::ordered_json(summary);
    if (stopped) object["stopped"] = true;
    write_line(object.dump());
}

// How far a run that was stopped came, on standard error (and in the system
// log under --syslog): its report alone reads like a whole run's.
void command_sink::tell_how_far_it_came() {
    std::string text = "stopped: ";
    if (stopped_check_ && stopped_records_ >= 0) {
        text += std::to_string(stopped_checked_) + " of " + std::to_string(stopped_records_) +
                " records checked";
    } else if (stopped_check_) {
        text += std::to_string(stopped_checked_) + " records checked";
    } else {
        text += std::to_string(files_) + " files handled, the rest not reached";
    }
    report::write_standard_error("sumwatch: " + text + "\n");
    if (system_log_) platform::write_system_log(platform::log_level::warning, text);
}

// The host's reason, asked at once and told once a run: the messages say
// only that the data file could not be opened, and a run may say that twice.
void command_sink::find_why_data_file_unopened(const char* dos_path) {
    if (unopened_found_) return;
    unopened_found_ = true;
    std::array<char, platform::host_path_max + 160> why;
    if (platform::describe_data_file_failure(dos_path, why.data(), why.size()))
        why_unopened_ = "sumwatch: " + shown(why.data()) + "\n";
}

void command_sink::tell_why_data_file_unopened() {
    if (why_unopened_.empty()) return;
    report::write_standard_error(why_unopened_);
    why_unopened_.clear();
}

bool command_sink::entry(char* text, int capacity) {
    // The dialog is asked once per command; a second ask would be a second name.
    if (entry_ == nullptr || entry_taken_) return false;
    entry_taken_ = true;
    std::strncpy(text, entry_, static_cast<std::size_t>(capacity - 1));
    text[capacity - 1] = '\0';
    return true;
}

// One entry for a file that did not pass or is new: what became of it, its
// names as glyphs, and each field that differs.
void command_sink::log_file(const report::file_report& report) {
    std::string text =
        std::string(report::outcome_text(report.outcome)) + ": " + as_json_text(report.name);
    const std::string host = report.outcome == file_outcome::no_name
                                 ? std::string()
                                 : host_path_of(report.name, report.host_path);
    if (!host.empty()) text += " (" + as_json_text(host.c_str()) + ")";
    std::string fields;
    for (const crcfile::compared_field& f : crcfile::compared_fields)
        if ((report.differing & crcfile::field_bit(f.id)) != 0) fields += std::string(" ") + f.name;
    for (const crcfile::strong_field_row& f : crcfile::strong_fields)
        if ((report.differing & crcfile::strong_bit(f.id)) != 0)
            fields += std::string(" ") + f.name;
    for (const crcfile::check_flag_row& flag : crcfile::check_flags)
        if ((report.differing & crcfile::flag_bit(flag.id)) != 0)
            fields += std::string(" ") + flag.name;
    if (!fields.empty()) text += ":" + fields;
    platform::write_system_log(platform::log_level::warning, text);
}

// The run's counts, as one entry, also when nothing changed: a quiet night
// still leaves its line.
void command_sink::log_summary() {
    std::string text = logged_summary_;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        const auto outcome = static_cast<file_outcome>(i);
        if (counts_[i] == 0 || outcome == file_outcome::passed || outcome == file_outcome::failed)
            continue;
        text += std::string(text.empty() ? "" : ", ") + report::outcome_text(outcome) + " " +
                std::to_string(counts_[i]);
    }
    if (logged_summary_.empty())
        text = "files " + std::to_string(files_) + (text.empty() ? "" : ", ") + text;
    platform::write_system_log(
        worst_ >= check_failed ? platform::log_level::warning : platform::log_level::notice,
        "summary: " + text);
}

// What --changes held back, when anything changed: nothing at all otherwise
// in text. JSON always ends with its summary, so that a reader can tell a
// clean day from a run that never came.
void command_sink::write_changes(bool stopped) {
    if (changes_ == 0 && !json_) return;
    const int new_files = counts_[static_cast<std::size_t>(file_outcome::new_file)];
    int passed_over = 0, unrecordable = 0;
    for (file_outcome o : passed_over_outcomes) passed_over += counts_[static_cast<std::size_t>(o)];
    for (file_outcome o : unrecordable_outcomes)
        unrecordable += counts_[static_cast<std::size_t>(o)];
    for (const std::string& text : changed_lines_) write_line(text);
    if (json_) {
        changes_summary_["new"] = new_files;
        changes_summary_["passed_over"] = passed_over;
        changes_summary_["unrecordable"] = unrecordable;
        write_closing_object(changes_summary_, stopped);
        return;
    }
    for (const std::string& text : closing_lines_) write_line(text);
    std::array<char, 40> count;
    std::snprintf(count.data(), count.size(), "New Files        : %5d", new_files);
    write_line(count.data());
    if (unrecordable == 0) return;
    std::snprintf(count.data(), count.size(), "Unrecordable     : %5d", unrecordable);
    write_line(count.data());
}

void command_sink::finish(bool stopped) {
    tell_why_data_file_unopened();
    if (system_log_ && !own_summary_) log_summary();
    if (changes_only_) {
        write_changes(stopped);
        summary_written_ = true;
    }
    if (json_ && !summary_written_) write_summary_of_outcomes(stopped);
    // The lines gathered go out now: one that cannot be written is told as ever.
    if (!report::flush_standard_output() && write_error_ == 0)
        write_error_ = errno != 0 ? errno : EIO;
    if (write_error_ != 0)
        report::write_standard_error(std::string("sumwatch: write error: ") +
                                     std::strerror(write_error_) + "\n");
    if (stopped) tell_how_far_it_came();
}

void command_sink::write_summary_of_outcomes(bool stopped) {
    nlohmann::json counts = {{"files", files_}};
    for (std::size_t i = 0; i < counts_.size(); ++i)
        if (counts_[i] != 0)
            counts[report::outcome_text(static_cast<file_outcome>(i))] = counts_[i];
    write_closing_object(counts, stopped);
}

run_counts command_sink::counts() const {
    return {.checked = checked_,
            .changed = not_passed_ - not_found_,
            .new_files = counts_[static_cast<std::size_t>(file_outcome::new_file)],
            .removed = not_found_};
}

int command_sink::exit_status() const {
    return write_error_ != 0 ? std::max(worst_, stopped) : worst_;
}

}  // namespace driver
