// The one narrow seam through which every command reports: a line of the
// work window, a message, a problem, a summary, and what became of each file
// it handled. The full-screen program draws them (no sink installed); the
// command-line front end installs a sink that writes text or JSON Lines,
// so no command is written twice.
#pragma once

#include <cstddef>
#include <cstdint>

namespace report {

// Why something went wrong, so a front end can say how the run ended.
enum class problem_kind {
    file,       // a file could not be found, opened, measured or closed
    data_file,  // the CRC data file could not be opened, read or written
    usage,      // a name the dialog's checks refuse
    directory,  // a mask's directory or drive is not there
    no_match,   // a mask matched no file
    // The data file could not be opened or created; the text is its DOS
    // path, for a front end that can ask the host why. The screen's box has
    // said it already.
    data_file_unopened,
};

// What became of one file a command handled.
enum class file_outcome : std::uint8_t {
    passed,
    failed,
    added,
    updated,
    found,
    deleted,
    computed,
    recorded,
    damaged,
    no_record,
    open_error,
    not_found,
    new_file,
    too_long,
    no_name,
    unreadable,
    system,
    link,
    error,
    data_file_error,
    passed_over,
};
constexpr std::size_t file_outcome_count = static_cast<std::size_t>(file_outcome::passed_over) + 1;
// The word the reports give an outcome: "passed", "no record", "new" ...
const char* outcome_text(file_outcome outcome);

// What became of one file a command handled, with the record it was checked
// against and the line it measured (nullptr where there is none).
struct file_report {
    const char* command;  // "test", "quick", "add", "check", "delete", "search" ...
    const char* name;     // as the command names it
    file_outcome outcome;
    const char* stored;    // the stored record line, 117 bytes
    const char* measured;  // the freshly built line, 117 bytes
    unsigned differing;    // one bit per compared field, in the order of the checks
    const char* detail;    // anything else the command tells (C's CRC1:CRC2)
    // The strong check's stored and measured companion entries (the
    // crcfile layer's companion_entry), when the differing set names any of
    // its fields.
    const void* stored_entry = nullptr;
    const void* measured_entry = nullptr;
    // The file's host path as its companion entry holds it, the bytes the
    // host gave when it was recorded (nullptr: none, made from `name`).
    const char* host_path = nullptr;
};

struct summary_report {
    int rows;
    const char* const* lines;   // as the summary box shows them
    const char* const* labels;  // a name for each count
    const std::int32_t* counts;
    // A run that a request to end the program stopped before its end
    // counts only what it reached: it says so, with the records a whole run
    // would have checked (-1: they could not be counted).
    bool stopped = false;
    std::int32_t records = -1;
};

class report_sink {
  public:
    virtual ~report_sink() = default;
    // `host_path`: the host path of what `name` names, as its companion
    // entry holds it (nullptr: none, made from the name when wanted).
    virtual void line(const char* label, const char* name, const char* host_path) = 0;
    virtual void message(const char* text) = 0;
    virtual void problem(problem_kind kind, const char* text) = 0;
    virtual void file(const file_report& report) = 0;
    virtual void summary(const summary_report& report) = 0;
    // The text the file name dialog would have been given: false for none.
    virtual bool entry(char* text, int capacity) = 0;
};

// The sink in use, or nullptr for the screen.
report_sink* active_report_sink();
void install_report_sink(report_sink* sink);

// Tells the sink, when there is one, what became of a file.
void report_file(const file_report& report);
// Tells the sink, when there is one, of a problem that the screen shows no
// box for: its work window, empty, says it already.
void report_problem(problem_kind kind, const char* text);

}  // namespace report
