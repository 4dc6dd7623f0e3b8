/*
 * Brings the records in line with the files as they are now, in two phases under one exclusive
 * lock. First a gatherer stands in for the command's report sink while the test of all records and
 * the walks for new files run, turning what they report into a list of plans. Then the plans are
 * written one by one, and each is told through the real sink once its outcome is known. The scope
 * must be filled with masks and names beforehand; it decides which reports become plans. A run
 * that was stopped while measuring writes nothing.
 */
#include "driver/update_command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "batch/add_many.h"
#include "batch/test_all.h"
#include "crcfile/companion_entry.h"
#include "crcfile/companion_file.h"
#include "crcfile/data_file.h"
#include "crcfile/file_trust.h"
#include "crcfile/record_file.h"
#include "dosfs/data_file_lock.h"
#include "dosfs/dos_paths.h"
#include "dosfs/dos_time.h"
#include "dosfs/named_entries.h"
#include "driver/exit_status.h"
#include "report/report.h"
#include "terminal/cp437.h"
#include "terminal/keyboard.h"

namespace driver {
namespace {

using report::file_outcome;

// What the run does with one file it covers, in the order T and the walks
// met them.
enum class action { accept, remove, add, refuse };

// Holds copies, not pointers into a report, because plans are carried out long after the report
// they came from is gone. The record lines are filled only for an accept, and the two entries
// count only when has_entries is set.
struct planned {
    action what = action::refuse;
    crcfile::record_name name{};
    // The host path its entry holds, exact as the host gave it (empty: none).
    platform::host_path host{};
    const char* why = nullptr;  // refuse: why it cannot be accepted
    crcfile::crc_record stored{}, measured{};
    unsigned differing = 0;
    bool has_entries = false;
    crcfile::companion_entry stored_entry{}, measured_entry{};
};

// Folds only a to z; other bytes, accented letters included, must match exactly. When one name is
// a prefix of the other, as with "AB" and "ABC", the loop ends at the shorter one and the last
// comparison of '\0' with 'C' gives false.
bool same_dos_name(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char upper_a = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
        const char upper_b = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 32) : *b;
        if (upper_a != upper_b) return false;
    }
    return *a == *b;
}

void copy_name(crcfile::record_name& to, const char* name) {
    // Clears the whole array first, so no bytes of an earlier name stay behind the terminator. A
    // name too long for the array is cut.
    to.fill('\0');
    std::snprintf(to.data(), to.size(), "%s", name);
}

// Takes in what T and the walks for new files report while the update
// measures, instead of the command's sink: nothing of it is printed as it
// is, and only what the scope covers is kept. Problems are the run's own.
class update_gatherer : public report::report_sink {
  public:
    // Keeps references to the sink and the scope and the bare exclusions pointer, so all three
    // must outlive the gatherer.
    update_gatherer(command_sink& out, const update_scope& scope, const batch::exclusions* excluded)
        : out_(out), scope_(scope), excluded_(excluded) {}
    void line(const char*, const char*, const char*) override {}
    void message(const char*) override {}
    void summary(const report::summary_report&) override {}
    void problem(report::problem_kind kind, const char* text) override {
        // Files gone with their directory, or a mask now empty, are what the
        // records' removal is for: no failure of the update.
        if (walking_ && kind == report::problem_kind::no_match) return;
        if (walking_ && kind == report::problem_kind::directory) return;
        // Passing the problem on lets the real sink raise its exit status, which
        // measure_and_accept reads to decide whether anything may be written.
        out_.problem(kind, text);
    }
    bool entry(char* text, int capacity) override {
        // Answers the walk's name dialog once with the mask and then declines, so a walk that asks
        // again is told there is no more input.
        if (mask_ == nullptr) return false;
        std::snprintf(text, static_cast<std::size_t>(capacity), "%s", mask_);
        mask_ = nullptr;
        return true;
    }
    void file(const report::file_report& report) override {
        // take_report adds at most one plan, so a grown list means the last plan belongs to this
        // report and may take its host path. A report that was ignored must not overwrite the path
        // of an earlier plan.
        const std::size_t before = plans.size();
        take_report(report);
        if (plans.size() > before && report.host_path != nullptr)
            std::snprintf(plans.back().host.data(), plans.back().host.size(), "%s",
                          report.host_path);
    }
    void take_report(const report::file_report& report) {
        if (walking_) return take_walked(report);
        // Tested before the scope, so a broken set seal is refused even for a name the update was
        // not asked about.
        if ((report.differing & crcfile::flag_bit(crcfile::check_flag::set_seal)) != 0)
            return refuse(report.name, "the records are not the set sealed with the key");
        const int named = named_at(report.name);
        // Marked before the outcome is looked at. A named file that passed needs no plan, but it
        // has a record and must not be taken for a new one by add_named_files.
        if (named >= 0) named_seen_[static_cast<std::size_t>(named)] = true;
        if (named < 0 && !under_masks(report.name)) return;
        if (report.outcome == file_outcome::passed) return;
        // A measured line means the file could be read, so its new values can be accepted. The
        // cases below have no measurement.
        if (report.measured != nullptr) return take_changed(report);
        const unsigned open_error = crcfile::flag_bit(crcfile::check_flag::open_error);
        if ((report.differing & open_error) == 0)
            return refuse(report.name, "its record or entry is damaged");
        // Zero means the entry is there. A file that exists but could not be opened keeps its
        // record; only one that is really gone is planned for removal.
        if (platform::dos_entry_exists(report.name) == 0)
            return refuse(report.name, "it could not be opened");
        planned& gone = plan(action::remove, report.name);
        gone.differing = report.differing;
    }
    // The walk of one mask for new files: `mask` is what its dialog gets.
    void walk(const char* mask) {
        // Nothing sets this back to false, so the test of all records must be finished before the
        // first walk. From here on, reports go to take_walked and no longer to the comparison of
        // records.
        walking_ = true;
        mask_ = mask;
    }
    // The names given that have no record: files to add when they are there.
    void add_named_files() {
        for (int i = 0; i < scope_.name_count; ++i) {
            // Seen names were met during the test and have been dealt with there.
            if (named_seen_[static_cast<std::size_t>(i)]) continue;
            const char* name = scope_.names[static_cast<std::size_t>(i)].data();
            if (planned_to_add(name)) continue;  // a mask given found it too
            if (platform::dos_entry_exists(name) != 0) {
                refuse(name, "it has no record and is not there");
            } else {
                plan(action::add, name);
            }
        }
    }
    std::vector<planned> plans;

  private:
    // The reference points into the vector and is valid only until the next plan is added, so
    // callers use it at once.
    planned& plan(action what, const char* name) {
        plans.emplace_back();
        planned& p = plans.back();
        p.what = what;
        copy_name(p.name, name);
        return p;
    }
    // Only the pointer to the reason is stored, so it must be a string literal or live as long as
    // the plans.
    void refuse(const char* name, const char* why) { plan(action::refuse, name).why = why; }
    bool planned_to_add(const char* name) const {
        for (const planned& p : plans)
            if (p.what == action::add && same_dos_name(p.name.data(), name)) return true;
        return false;
    }
    int named_at(const char* name) const {
        for (int i = 0; i < scope_.name_count; ++i)
            if (same_dos_name(scope_.names[static_cast<std::size_t>(i)].data(), name)) return i;
        return -1;
    }
    // The scope keeps its masks as an exclusions list to reuse the same matcher: matching the
    // scope's list means covered, matching the program's list means left out.
    bool under_masks(const char* name) const {
        return batch::is_excluded(&scope_.masks, name) && !batch::is_excluded(excluded_, name);
    }
    void take_changed(const report::file_report& report) {
        planned& p = plan(action::accept, report.name);
        std::memcpy(p.measured.data(), report.measured, crcfile::record_length);
        if (report.stored != nullptr)
            std::memcpy(p.stored.data(), report.stored, crcfile::record_length);
        p.differing = report.differing;
        // Both entries are needed for a comparison. With only one, has_entries stays false and
        // describe_changes falls back to the CRCs.
        if (report.stored_entry != nullptr && report.measured_entry != nullptr) {
            p.has_entries = true;
            // The report carries entries as untyped pointers, so this cast is right only while
            // reporters pass a companion_entry, as check_single_file does.
            p.stored_entry = *static_cast<const crcfile::companion_entry*>(report.stored_entry);
            p.measured_entry = *static_cast<const crcfile::companion_entry*>(report.measured_entry);
        }
    }
    void take_walked(const report::file_report& report) {
        // Other outcomes of a walk create no plan, since files with records were judged during the
        // test.
        if (report.outcome == file_outcome::new_file) {
            plan(action::add, report.name);
        } else if (report.outcome == file_outcome::too_long ||
                   report.outcome == file_outcome::no_name) {
            refuse(report.name, "no record can name it");
        }
    }
    command_sink& out_;
    const update_scope& scope_;
    const batch::exclusions* excluded_;
    bool walking_ = false;
    const char* mask_ = nullptr;
    // Runs parallel to scope_.names, index for index.
    std::array<bool, most_update_names> named_seen_{};
};

// The host path a DOS name leads to, else the DOS name.
std::string host_name_of(const char* dos_name) {
    platform::host_path host;
    // A name that cannot be resolved is shown in its DOS form, so the line still says which file
    // is meant.
    if (platform::resolve_dos_path(dos_name, host) != 0) return dos_name;
    return host.data();
}

std::string trimmed_field(const char* line, crcfile::record_span span) {
    // Only spaces are stripped, at both ends; a blank field gives an empty string.
    std::string text(line + span.offset, static_cast<std::size_t>(span.length));
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The modification time a record line holds (UTC, as the records keep
// it), as local time.
std::string mtime_of(const char* line) {
    const char* date = line + crcfile::date_span.offset;  // MM/DD/YYYY
    const char* time = line + crcfile::time_span.offset;  // HH:MM:SS
    // A character that is no digit counts as 0, so a time of " 9:05:30" still reads as 9, 5 and
    // 30. The separators are skipped by the fixed offsets below and are not checked.
    const auto number = [](const char* at, int digits) {
        int value = 0;
        for (int i = 0; i < digits; ++i)
            value = value * 10 + (at[i] >= '0' && at[i] <= '9' ? at[i] - '0' : 0);
        return value;
    };
    const std::int64_t seconds =
        platform::utc_seconds(number(date + 6, 4), number(date, 2), number(date + 3, 2),
                              number(time, 2), number(time + 3, 2), number(time + 6, 2));
    std::array<char, 40> text;
    platform::local_time_text(seconds, text.data(), text.size());
    return text.data();
}

std::string size_of(const char* line) {
    // Going through a number drops leading zeros, and a blank field becomes "0".
    return std::to_string(
        std::strtoll(trimmed_field(line, crcfile::size_span).c_str(), nullptr, 10));
}

// A digest is shortened on a line a person reads; JSON keeps it whole.
std::string shortened(const std::string& value) {
    constexpr std::size_t digest_digits = 64;
    // Length is the only test, so any other value of exactly 64 characters would be shortened too.
    // A digest shrinks to its first 8 characters and two dots.
    if (value.size() != digest_digits) return value;
    return value.substr(0, 8) + "..";
}

std::string ctime_of(const crcfile::companion_entry& entry, bool with_fraction) {
    std::array<char, 40> text;
    platform::local_time_text(entry.ctime_sec, text.data(), text.size());
    std::string shown = text.data();
    if (!with_fraction) return shown;
    // Padded to nine digits so that it reads as a decimal fraction: 5000000 nanoseconds give
    // ".005000000". The buffer can be reused because `shown` already holds its own copy.
    std::snprintf(text.data(), text.size(), ".%09d", static_cast<int>(entry.ctime_nsec));
    return shown + text.data();
}

// Each changed field, old and new: the words of the line, and the JSON
// object with the whole values.
struct field_changes {
    std::string text;
    nlohmann::json object = nlohmann::json::object();
    // The line gets shortened values joined by commas, the JSON object the whole ones. Object keys
    // are field names, so each field should be added once.
    void add(const char* name, const std::string& old_value, const std::string& new_value) {
        text += std::string(text.empty() ? "" : ", ") + name + " " + shortened(old_value) + " -> " +
                shortened(new_value);
        object[name] = {{"stored", platform::cp437_to_utf8(old_value.c_str())},
                        {"measured", platform::cp437_to_utf8(new_value.c_str())}};
    }
};

void describe_changes(const planned& p, field_changes& changes) {
    using crcfile::field_bit;
    const char* stored = p.stored.data();
    const char* measured = p.measured.data();
    const unsigned date_or_time = field_bit(crcfile::field::date) | field_bit(crcfile::field::time);
    if ((p.differing & field_bit(crcfile::field::size)) != 0)
        changes.add("size", size_of(stored), size_of(measured));
    // The SHA-256 stands for the content when the entries are compared;
    // without them the CRCs do. CRC4 is the record's own checksum.
    const crcfile::field crcs[] = {crcfile::field::crc1, crcfile::field::crc2,
                                   crcfile::field::crc3};
    if (!p.has_entries)
        for (const crcfile::field f : crcs) {
            // Indexes the table by the enum value, so the rows of compared_fields must stay in the
            // order of crcfile::field.
            const crcfile::compared_field& row =
                crcfile::compared_fields[static_cast<std::size_t>(f)];
            if ((p.differing & field_bit(f)) != 0)
                changes.add(row.name, trimmed_field(stored, row.span),
                            trimmed_field(measured, row.span));
        }
    if (p.has_entries) {
        for (const crcfile::strong_field_row& f : crcfile::strong_fields) {
            if ((p.differing & crcfile::strong_bit(f.id)) == 0) continue;
            if (f.id == crcfile::strong_field::ctime) {
                // The fraction is shown only when the whole seconds agree. Without it such a
                // change would print two equal times; with differing seconds it would only be
                // clutter.
                const bool fraction = p.stored_entry.ctime_sec == p.measured_entry.ctime_sec;
                changes.add(f.name, ctime_of(p.stored_entry, fraction),
                            ctime_of(p.measured_entry, fraction));
                continue;
            }
            crcfile::value_text old_value, new_value;
            f.show(p.stored_entry, old_value);
            f.show(p.measured_entry, new_value);
            changes.add(f.name, old_value.data(), new_value.data());
        }
    }
    // Date and time are separate fields of a record, but a change in either or both is told once,
    // as a single mtime.
    if ((p.differing & date_or_time) != 0)
        changes.add("mtime", mtime_of(stored), mtime_of(measured));
    for (const crcfile::check_flag_row& flag : crcfile::check_flags)
        if ((p.differing & crcfile::flag_bit(flag.id)) != 0) {
            // A flag has no old and new value, so the line gets its bare name and the JSON object
            // the value true.
            changes.text += std::string(changes.text.empty() ? "" : ", ") + flag.name;
            changes.object[flag.name] = true;
        }
}

// What the run accepted, and what it could not.
struct update_counts {
    int accepted = 0, added = 0, removed = 0, refused = 0;
};

// A new action needs a row here, or its lines are printed with an empty label and outcome.
constexpr struct {
    action what;
    const char* label;
    const char* outcome;
} action_words[] = {
    {action::accept, "ACCEPTED: ", "accepted"},
    {action::remove, "REMOVED: ", "removed"},
    {action::add, "ADDED: ", "added"},
    {action::refuse, "NOT ACCEPTED: ", "not accepted"},
};

// One line a file: its label, its host path, and what changed or why it
// was not accepted; in JSON its DOS name, its path and each whole value.
void tell(command_sink& sink, action what, const planned& p, const field_changes* changes,
          const char* why) {
    const char* label = "";
    const char* outcome = "";
    for (const auto& w : action_words)
        if (w.what == what) {
            label = w.label;
            outcome = w.outcome;
        }
    // The host path from the report is preferred because it is the exact spelling; resolving the
    // DOS name is the fallback for plans without one.
    const std::string host = p.host[0] != '\0' ? p.host.data() : host_name_of(p.name.data());
    std::string detail;
    if (changes != nullptr && !changes->text.empty()) detail = "  " + changes->text;
    if (why != nullptr) detail = std::string("  ") + why;
    nlohmann::json object = {{"command", "update"},
                             {"name", platform::cp437_to_utf8(p.name.data())},
                             {"path", platform::cp437_to_utf8(host.c_str())},
                             {"outcome", outcome}};
    if (changes != nullptr) object["changes"] = changes->object;
    if (why != nullptr) object["why"] = why;
    // The same line goes out with its path in the locale's encoding and in UTF-8, next to the JSON
    // object. `what` is taken apart from p.what because a planned change that failed to be written
    // is told as a refusal, which also sets the failing status.
    sink.tell_line(label + platform::cp437_to_locale(host) + detail,
                   label + platform::cp437_to_utf8(host) + detail, object,
                   what == action::refuse ? exit_check_failed : exit_all_well);
}

// Writes what was planned, one file at a time, each printed once written.
void carry_out(crcfile::data_file& data, command_sink& sink, const std::vector<planned>& plans,
               update_counts& counts) {
    for (const planned& p : plans) {
        // A stop takes effect between files. Records already written stay, and the remaining plans
        // are neither told nor counted.
        if (platform::termination_requested() != 0) return;
        if (p.what == action::refuse) {
            tell(sink, action::refuse, p, nullptr, p.why);
            ++counts.refused;
            continue;
        }
        int result = -1;
        field_changes changes;
        if (p.what == action::accept) {
            describe_changes(p, changes);
            // What T measured is what is recorded: the line printed, never a
            // later look at the file.
            crcfile::measured_record measured{.line = p.measured, .has_entry = p.has_entries};
            if (p.has_entries) measured.entry.entry = p.measured_entry;
            result = crcfile::record_file(data, p.name.data(), &measured);
            // record_file gives 0 for an added and 1 for an updated record, and both are a success
            // here. Other values become -1, so the test below works for all three actions.
            result = result == 0 || result == 1 ? 0 : -1;
        } else if (p.what == action::remove) {
            result = crcfile::delete_record(data, p.name.data());
        } else {
            // A plan to add holds no measurement, so record_file is called without one, as
            // add_single_file does.
            result = crcfile::record_file(data, p.name.data());
            result = result == 0 || result == 1 ? 0 : -1;
        }
        // One failed write does not end the run; it is counted as refused and the next plan is
        // tried.
        if (result != 0) {
            tell(sink, action::refuse, p, nullptr, "it could not be written");
            ++counts.refused;
            continue;
        }
        tell(sink, p.what, p, p.what == action::accept ? &changes : nullptr, nullptr);
        ++(p.what == action::accept   ? counts.accepted
           : p.what == action::remove ? counts.removed
                                      : counts.added);
    }
}

void tell_summary(command_sink& sink, const update_counts& counts) {
    std::string text = std::to_string(counts.accepted) + " accepted, " +
                       std::to_string(counts.added) + " added, " + std::to_string(counts.removed) +
                       " removed";
    if (counts.refused > 0) text += ", " + std::to_string(counts.refused) + " not accepted";
    // The JSON object has the not_accepted count even when it is 0, while the text leaves it out.
    // The last argument marks a summary of a run that was cut short.
    sink.tell_summary("Update: " + text,
                      {{"accepted", counts.accepted},
                       {"added", counts.added},
                       {"removed", counts.removed},
                       {"not_accepted", counts.refused}},
                      platform::termination_requested() != 0);
}

}  // namespace

bool add_update_mask(update_scope& scope, const char* dos_mask) {
    // The room in `walked` is tested first, so a mask is not added to `masks` when its walk could
    // not be stored. The two lists stay in step: one decides which records are covered, the other
    // where new files are looked for.
    if (scope.walked_count == most_update_names || !batch::add_exclusion(scope.masks, dos_mask))
        return false;
    auto& walked = scope.walked[static_cast<std::size_t>(scope.walked_count++)];
    std::snprintf(walked.data(), walked.size(), "%s", dos_mask);
    return true;
}

bool add_update_name(update_scope& scope, const char* dos_name) {
    if (scope.name_count == most_update_names) return false;
    std::array<char, crcfile::record_key_capacity> key{};
    std::snprintf(key.data(), key.size(), "%s", dos_name);
    // The length is tested on the finished key, not on the name as given, because the key is what
    // a record has to hold. A name that fails leaves the scope unchanged.
    if (crcfile::make_record_key(key.data(), key.size()) != 0 ||
        std::strlen(key.data()) > static_cast<std::size_t>(platform::longest_recorded_name))
        return false;
    copy_name(scope.names[static_cast<std::size_t>(scope.name_count++)], key.data());
    return true;
}

namespace {

void measure_and_accept(batch::program_state& program, command_sink& sink,
                        const update_scope& scope) {
    update_gatherer gatherer(sink, scope, program.excluded);
    // The gatherer is a local object, so the real sink must be installed again before this
    // function returns.
    report::install_report_sink(&gatherer);
    // Anything but a positive result means the records could not be tested. The walks are then
    // skipped and nothing is written.
    const bool tested = batch::test_all_files(program) > 0;
    for (int i = 0; tested && i < scope.walked_count; ++i) {
        if (platform::termination_requested() != 0 || sink.exit_status() >= exit_stopped) break;
        gatherer.walk(scope.walked[static_cast<std::size_t>(i)].data());
        batch::list_new_files(program);
    }
    // Must follow both the test, which marks the names that have records, and the walks, whose
    // finds planned_to_add looks up. Earlier, a file could be planned twice.
    gatherer.add_named_files();
    report::install_report_sink(&sink);
    // Nothing is accepted from a run that could not look at everything it covers.
    if (!tested || platform::termination_requested() != 0 || sink.exit_status() >= exit_stopped)
        return;
    update_counts counts;
    crcfile::data_file data(program.crc_data_path.data());
    // When the data files are refused, the plans are dropped and the summary below shows all
    // counts as 0.
    if (!crcfile::data_files_refused_to_user(data, crcfile::odd_companion::refused)) {
        crcfile::establish_companion(data);
        carry_out(data, sink, gatherer.plans, counts);
    }
    tell_summary(sink, counts);
}

}  // namespace

void update_records(batch::program_state& program, command_sink& sink, const update_scope& scope) {
    // The data file's exclusive lock, as M takes it, from the first file
    // measured to the last record written: nothing another process writes
    // comes between what was measured and what is accepted.
    const char* data_path = program.crc_data_path.data();
    // On failure nothing has been measured yet. The sink gets two problems: the path that could
    // not be opened, then the general message.
    if (!platform::dos_hold_data_file_lock(data_path)) {
        sink.problem(report::problem_kind::data_file_unopened, data_path);
        sink.problem(report::problem_kind::data_file, "Error opening CRC data file.");
        return;
    }
    measure_and_accept(program, sink, scope);
    // The early returns are all inside measure_and_accept, so this one release covers them too.
    platform::dos_release_data_file_lock();
}

}  // namespace driver
