// The report sink of the command-line front end: text lines as the work
// window and the message boxes show them, or JSON Lines, and the verdict of
// the run for the exit status.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "driver/metrics_file.h"
#include "report/report.h"

namespace driver {

class command_sink : public report::report_sink {
  public:
    // `entry` is what the file name dialog gets; `command` names the command.
    command_sink(const char* command, const char* entry, bool json)
        : command_(command), entry_(entry), json_(json) {}
    void line(const char* label, const char* name, const char* host_path) override;
    void message(const char* text) override;
    void problem(report::problem_kind kind, const char* text) override;
    void file(const report::file_report& report) override;
    void summary(const report::summary_report& report) override;
    bool entry(char* text, int capacity) override;
    // The next command of a run of several (--init, --changes), with the
    // name or mask its dialog gets.
    void begin_command(const char* command, const char* entry) {
        command_ = command;
        entry_ = entry;
        entry_taken_ = false;
    }
    // --changes: only what did not pass and what is new, then the summary,
    // all at the end and only when there is any.
    void report_only_changes() { changes_only_ = true; }
    // --syslog: the summary, each failure and each problem go to the system log too.
    void send_to_system_log() { system_log_ = true; }
    // --paths host: text reports name each file by its host path.
    void show_host_paths(bool host) { host_paths_ = host; }
    // A line that a command made of others (--update) composes itself:
    // `text` (its names as glyphs) or its JSON object, and `logged` (its
    // names in UTF-8) in the system log too under --syslog; `severity` is
    // what it says of the run (an exit status).
    void tell_line(const std::string& text, const std::string& logged, const nlohmann::json& object,
                   int severity);
    // Such a command's one summary, in place of the one finish() writes: in
    // text, as its JSON closing object (with "stopped":true after a stop
    // request), and in the system log under --syslog.
    void tell_summary(const std::string& text, const nlohmann::json& counts, bool stopped);
    // The last JSON object, with the counts of the files by outcome, for the
    // commands that have no summary of their own; a word on standard error
    // when the report could not be written; and, when a request to end the
    // program stopped the run (`stopped`), a line on standard error that
    // says how far it came, and "stopped":true closing the JSON.
    void finish(bool stopped);
    // 0 all well, 1 a file did not pass (or is missing, new or not
    // recorded), 2 a usage error, 3 the data file or another error stopped
    // it, or the report could not be written.
    int exit_status() const;
    // What the run found, for --metrics.
    run_counts counts() const;

  private:
    void write_line(const std::string& text);
    void write_closing_object(const nlohmann::json& summary, bool stopped);
    void write_summary_of_outcomes(bool stopped);
    void tell_how_far_it_came();
    void hold_line(std::vector<std::string>& lines, std::string text);
    void write_changes(bool stopped);
    void log_file(const report::file_report& report);
    void log_summary();
    void find_why_data_file_unopened(const char* dos_path);
    void tell_why_data_file_unopened();
    const char* command_;
    const char* entry_;
    bool json_;
    bool summary_written_ = false;
    bool entry_taken_ = false;
    bool host_paths_ = false;
    bool changes_only_ = false;
    bool system_log_ = false;
    bool own_summary_ = false;    // told by tell_summary
    std::string logged_summary_;  // T's and Q's counts, for the system log
    int changes_ = 0;             // the files that did not pass, or are new
    std::vector<std::string> changed_lines_, closing_lines_;  // held back by --changes
    nlohmann::json changes_summary_ = nlohmann::json::object();
    bool unopened_found_ = false;
    std::string why_unopened_;  // the host's reason, until its message is out
    // T's or Q's summary came from a run that was stopped: the records it
    // checked, of how many (-1: not known).
    bool stopped_check_ = false;
    std::int32_t stopped_checked_ = 0, stopped_records_ = -1;
    std::int32_t checked_ = 0, not_passed_ = 0, not_found_ = 0;  // T's and Q's summaries
    int worst_ = 0;
    int write_error_ = 0;  // the host's errno once a line could not be written
    int files_ = 0;
    // How many files had each outcome.
    std::array<int, report::file_outcome_count> counts_{};
};

}  // namespace driver
