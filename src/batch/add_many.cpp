#include "batch/add_many.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "batch/entries_ahead.h"
#include "batch/walk.h"
#include "batch/work_window.h"
#include "checksum/checksums.h"
#include "crcfile/companion_file.h"
#include "crcfile/data_file.h"
#include "crcfile/record.h"
#include "crcfile/record_file.h"
#include "crcfile/record_index.h"
#include "dosfs/dir_handles.h"
#include "dosfs/dos_paths.h"
#include "dosfs/dos_presence.h"
#include "dosfs/dos_search.h"
#include "dosfs/exact_names.h"
#include "dosfs/named_entries.h"
#include "dosfs/split_path.h"
#include "dosfs/write_batch.h"
#include "report/messages.h"
#include "report/report.h"
#include "report/user_stop.h"
#include "screen/file_dialog.h"
#include "screen/keys.h"
#include "screen/message.h"
#include "terminal/keyboard.h"

namespace batch {
namespace {

struct add_labels {
    const char* command;  // as the reports name it
    const char* error;
    const char* added;
    const char* updated;
    int bells_before_pause;  // besides the one when an error line is made
    // Entries under the mask that are passed over, by why.
    const char* too_long;    // a path too long to record
    const char* unreadable;  // a directory that cannot be read
    const char* system;      // a kernel pseudo file system
    const char* link;        // a symbolic link that is never followed
};
constexpr add_labels recursive_labels{
    .command = "add",
    .error = "ERROR:    ",
    .added = "ADDING:   ",
    .updated = "UPDATING: ",
    .bells_before_pause = 1,
    .too_long = "LONG:     ",
    .unreadable = "NO READ:  ",
    .system = "SYSTEM:   ",
    .link = "LINK:     ",
};
constexpr add_labels directory_labels{
    .command = "add-dir",
    .error = "ERROR:   ",
    .added = "ADDED:   ",
    .updated = "UPDATED: ",
    .bells_before_pause = 0,
    .too_long = "LONG:    ",
    .unreadable = "NO READ: ",
    .system = "SYSTEM:  ",
    .link = "LINK:    ",
};
// --new passes over what M would, with M's labels, as a command of its own.
constexpr add_labels new_labels = [] {
    add_labels labels = recursive_labels;
    labels.command = "new";
    return labels;
}();
constexpr const char* open_error_label = "CRC OPEN ERROR:";
// Entries that N's search returns only so that it can name what it passes over.
constexpr unsigned passed_over_attributes = platform::attr_pseudo | platform::attr_refused_link;
// Which of those bits an entry is passed over for (0: none): a special entry
// on a pseudo file system (a link into /dev) is recorded as the link it is.
unsigned passed_over_as(unsigned attributes) {
    unsigned bits = attributes & passed_over_attributes;
    if ((attributes & platform::attr_special) != 0) bits &= ~platform::attr_pseudo;
    return bits;
}
constexpr const char* new_label = "NEW:      ";  // a file without a record, aligned as in M

bool run_goes_on(int result) {
    return result == 0 || result == 1 || result == -1;
}

// Escape, or a request to end the program, stops the run after the file in hand.
bool stop_asked() {
    // A stretch of the walk with nothing to record still makes what was
    // written before it durable in time.
    if (platform::dos_durable_point_due()) platform::dos_durable_point();
    return report::stop_asked_between_files();
}

// A mask over a directory or drive that is not there finds nothing; the
// screen's empty work window says so, a front end without one is told why.
// False then.
bool mask_directory_is_there(const char* mask) {
    const platform::path_lengths parts = platform::split_path(mask);
    std::array<char, screen::long_entry_capacity> directory{};
    std::memcpy(directory.data(), mask,
                static_cast<std::size_t>(parts.drive_length + parts.directory_length));
    const platform::entry_presence presence = platform::dos_directory_presence(directory.data());
    if (presence.error == 0) return true;
    std::array<char, platform::host_path_max + 160> text;
    platform::describe_absence(presence.drive_mapped ? directory.data() : mask, presence,
                               text.data(), text.size());
    report::report_problem(report::problem_kind::directory, text.data());
    return false;
}

// The same for a mask that matched nothing in a directory that is there.
void tell_if_nothing_matched(bool directory_there, const char* mask, int entries) {
    if (!directory_there || entries > 0) return;
    std::array<char, screen::long_entry_capacity + 40> text;
    std::snprintf(text.data(), text.size(), "%s: no file matches the mask", mask);
    report::report_problem(report::problem_kind::no_match, text.data());
}

void tell(const add_labels& labels, const char* path, report::file_outcome outcome) {
    report::report_file({.command = labels.command,
                         .name = path,
                         .outcome = outcome,
                         .stored = nullptr,
                         .measured = nullptr,
                         .differing = 0,
                         .detail = nullptr});
}

// What a label says, for the reports: "NO READ:  " is "unreadable".
report::file_outcome outcome_of(const add_labels& labels, const char* label) {
    using report::file_outcome;
    constexpr struct {
        const char* add_labels::*label;
        file_outcome outcome;
    } outcomes[] = {
        {&add_labels::too_long, file_outcome::too_long},
        {&add_labels::unreadable, file_outcome::unreadable},
        {&add_labels::system, file_outcome::system},
        {&add_labels::error, file_outcome::error},
        {&add_labels::link, file_outcome::link},
    };
    for (const auto& o : outcomes)
        if (labels.*o.label == label) return o.outcome;
    return file_outcome::passed_over;
}

// Names an entry the run passes over, with one bell and no pause; false
// when Escape asks the run to stop.
bool pass_over(const add_labels& labels, work_window& window, const char* label, const char* path) {
    tell(labels, path, outcome_of(labels, label));
    report::ring_bell();
    write_work_line(window, label, path);
    return !stop_asked();
}

const char* label_for(const add_labels& labels, walk_skip reason) {
    switch (reason) {
        case walk_skip::system:
            return labels.system;
        case walk_skip::too_long:
            return labels.too_long;
        case walk_skip::link:
            return labels.link;
        default:
            return labels.unreadable;
    }
}

// A record of the run that is not yet durable, by the number of its first
// write: a failed flush undoes it with the rest of its batch.
struct unsettled_record {
    std::array<char, walk_path_capacity> path;
    unsigned long first_write;
};
// Held in a fixed list, so that no allocation can fail between a record's
// writes and its durable point: a full list makes its records durable first.
class unsettled_records {
  public:
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == records_.size(); }
    const unsettled_record& front() const { return records_[0]; }
    const unsettled_record* begin() const { return records_.data(); }
    const unsettled_record* end() const { return records_.data() + count_; }
    unsettled_record& operator[](std::size_t i) { return records_[i]; }
    void push_back(const unsettled_record& r) { records_[count_++] = r; }
    void resize(std::size_t kept) { count_ = kept; }
    void clear() { count_ = 0; }

  private:
    std::array<unsettled_record, 256> records_;
    std::size_t count_ = 0;
};
unsettled_records unsettled;

// Once a file is recorded (and at the run's end, `last`): a durable point
// when one is due, then every record that a failed flush or write lost since
// the last durable point gets an error line, and one message says how many.
// False when any was lost: the data file stands as it did at that point,
// and the run ends.
bool settle_records(work_window& window, const add_labels& labels, bool last) {
    if (last) {
        platform::dos_end_write_batch();
        platform::set_key_wait_hook(nullptr);
    } else if (platform::dos_durable_point_due()) {
        platform::dos_durable_point();
    }
    const unsigned long settled = platform::dos_settled_writes();
    // Nothing settled since the last look: nothing was made durable or lost.
    if (unsettled.empty() || unsettled.front().first_write >= settled) return true;
    int lost = 0;
    std::size_t kept = 0;
    for (const unsettled_record& r : unsettled) {
        if (platform::dos_write_undone(r.first_write)) {
            ++lost;
            tell(labels, r.path.data(), report::file_outcome::error);
            write_work_line(window, labels.error, r.path.data());
        } else if (r.first_write >= settled) {
            unsettled[kept++] = r;
        }
    }
    unsettled.resize(kept);
    if (lost == 0) return true;
    crcfile::forget_index();
    report::ring_bell();
    // Lost mid-walk, the run ends before the files after them, which no
    // line names: the message says where they are found.
    report::show_problem(report::problem_kind::data_file,
                         last ? "%d CRC records written since the last flush were lost; the CRC "
                                "data file is as it was before them."
                              : "%d CRC records written since the last flush were lost; the CRC "
                                "data file is as it was before them. The run stopped early, "
                                "before the files after them: --new lists every file without a "
                                "record, and the next M or N over the mask records them.",
                         lost);
    return false;
}

// Records one file (measured ahead when `measured` is given) and reports it;
// false when Escape asks the run to stop.
bool add_one(crcfile::data_file& data, work_window& window, const add_labels& labels,
             const char* path, const crcfile::measured_record* measured, int& result) {
    if (std::strlen(path) > platform::longest_recorded_name) {
        // A cut name would name another file, or none.
        result = -1;
        return pass_over(labels, window, labels.too_long, path);
    }
    if (unsettled.full()) {
        platform::dos_durable_point();
        if (!settle_records(window, labels, false)) {
            result = -1;
            return false;
        }
    }
    // The recording's boxes may leave the window and colours where they drew.
    screen::text_state saved;
    screen::save_text_state(saved);
    const unsigned long first_write = platform::dos_journaled_writes();
    result = crcfile::record_file(data, path, measured);
    screen::restore_text_state(saved);
    if ((result == 0 || result == 1) && platform::dos_journaled_writes() != first_write) {
        unsettled_record r{.path = {}, .first_write = first_write};
        std::strncpy(r.path.data(), path, r.path.size() - 1);
        unsettled.push_back(r);
    }
    // Stopped within the file: it was not measured, and the run ends as on Escape.
    if (result == checksum::measuring_stopped) return false;
    const char* label = open_error_label;
    report::file_outcome outcome = report::file_outcome::data_file_error;
    switch (result) {
        case -1:
            report::ring_bell();
            label = labels.error;
            outcome = report::file_outcome::error;
            break;
        case 0:
            label = labels.added;
            outcome = report::file_outcome::added;
            break;
        case 1:
            label = labels.updated;
            outcome = report::file_outcome::updated;
            break;
        default:
            break;
    }
    tell(labels, path, outcome);
    write_work_line(window, label, path);
    if (result == -1 && pause_on_error) {
        for (int i = 0; i < labels.bells_before_pause; ++i) report::ring_bell();
        screen::press_any_key();
    }
    // Nothing more can be kept after a lost batch: the run ends.
    return settle_records(window, labels, false) && !stop_asked();
}

// Before every key wait of the batch (a box, a pause): what it holds back
// is made durable and the lock let go, so that none is held while the user
// is waited for, and what the run trusts of directories ends.
void durable_point_at_key_wait() {
    if (platform::dos_write_batch_open()) platform::dos_durable_point();
    // While the user reads, files may change: the run looks at each
    // directory again after the wait.
    platform::begin_new_look();
}

// The run's writes are made durable together; the batch ends, with a last
// durable point, before the run tells anything of its end.
void begin_batch(crcfile::data_file& data) {
    unsettled.clear();
    crcfile::establish_companion(data);
    platform::dos_begin_write_batch();
    platform::set_key_wait_hook(durable_point_at_key_wait);
}

// Asks for the mask and opens the work window; false when the dialog gave no mask.
bool begin_run(crcfile::data_file& data, screen::text_state& saved, char* mask, work_window& window,
               bool& directory_there) {
    screen::save_text_state(saved);
    if (screen::prompt_file_name(mask, screen::long_entry_capacity) != 0) {
        screen::restore_text_state(saved);
        return false;
    }
    directory_there = mask_directory_is_there(mask);
    crcfile::create_data_file_if_missing(data);
    if (crcfile::data_file_refused(data)) {
        screen::restore_text_state(saved);
        return false;
    }
    open_work_window(window);
    return true;
}

void end_run(const screen::text_state& saved, work_window& window) {
    screen::press_any_key();
    close_work_window(window);
    screen::restore_text_state(saved);
}

const crcfile::measured_record* measured_ahead(const run_entry& entry) {
    return entry.measured ? &entry.record : nullptr;
}

// An adding run over the walk of a mask.
struct walk_run {
    crcfile::data_file& data;
    work_window& window;
    const char* mask;
    mask_walk& walk;
    int start_flag = 1;
    int entries = 0;  // found under the mask, recorded or not
};

produced walk_on(void* context, run_entry& entry) {
    auto& run = *static_cast<walk_run*>(context);
    entry.found = next_matching_file(run.walk, run.start_flag, run.mask, entry.path.data());
    entry.reason = run.walk.skip_reason;
    entry.measurable = entry.found == walk_result::file &&
                       std::strlen(entry.path.data()) <= platform::longest_recorded_name;
    if (entry.found == walk_result::stopped) return produced::stop;
    return entry.found == walk_result::file || entry.found == walk_result::skipped ? produced::entry
                                                                                   : produced::end;
}

bool add_walked(void* context, run_entry& entry) {
    auto& run = *static_cast<walk_run*>(context);
    ++run.entries;
    if (entry.found == walk_result::skipped)
        return pass_over(recursive_labels, run.window, label_for(recursive_labels, entry.reason),
                         entry.path.data());
    int result = 0;
    return add_one(run.data, run.window, recursive_labels, entry.path.data(), measured_ahead(entry),
                   result) &&
           run_goes_on(result);
}

// An adding run over one directory's search.
struct search_run {
    crcfile::data_file& data;
    work_window& window;
    platform::find_block& search;
    const char* base;
    const exclusions* excluded;
    int found = 0;  // the search's last result
    bool first = true;
    int entries = 0;  // found by the search, recorded or not
};

produced search_on(void* context, run_entry& entry) {
    auto& run = *static_cast<search_run*>(context);
    // The search moves on only when the next entry is wanted, as it always
    // has; past the excluded ones, which are never named.
    do {
        if (!run.first) run.found = platform::dos_find_next(run.search);
        run.first = false;
        if (run.found != 0) return produced::end;
        const std::size_t base_length = std::strlen(run.base);
        std::memcpy(entry.path.data(), run.base, base_length);
        // A name no DOS name can stand for is reached by its exact host name.
        const std::string step = (run.search.attributes & platform::attr_unnameable) != 0
                                     ? platform::exact_step_of(run.search.name.data())
                                     : std::string(run.search.name.data());
        std::strncpy(entry.path.data() + base_length, step.c_str(),
                     entry.path.size() - base_length - 1);
        entry.path.back() = '\0';
    } while (is_excluded(run.excluded, entry.path.data()));
    entry.found = walk_result::file;
    entry.attributes = run.search.attributes;
    entry.measurable = passed_over_as(entry.attributes) == 0 &&
                       std::strlen(entry.path.data()) <= platform::longest_recorded_name;
    return produced::entry;
}

bool add_searched(void* context, run_entry& entry) {
    auto& run = *static_cast<search_run*>(context);
    ++run.entries;
    if ((passed_over_as(entry.attributes) & platform::attr_pseudo) != 0)
        return pass_over(directory_labels, run.window, directory_labels.system, entry.path.data());
    if ((entry.attributes & platform::attr_refused_link) != 0)
        return pass_over(directory_labels, run.window, directory_labels.link, entry.path.data());
    int result = 0;
    return add_one(run.data, run.window, directory_labels, entry.path.data(), measured_ahead(entry),
                   result) &&
           run_goes_on(result);
}

}  // namespace

void add_files_recursive(program_state& program) {
    const platform::directory_look look;  // each directory as the run first reaches it
    screen::text_state saved;
    std::array<char, screen::long_entry_capacity> mask;
    static work_window window;
    crcfile::data_file data(program.crc_data_path.data());
    bool directory_there = false;
    if (!begin_run(data, saved, mask.data(), window, directory_there)) return;
    // A directory whose path leaves no room for a name in a record is named once.
    mask_walk walk;
    walk.settings = {.stop_check = stop_asked,
                     .longest_path = platform::longest_recorded_name,
                     .excluded = program.excluded};
    walk_run run{.data = data, .window = window, .mask = mask.data(), .walk = walk};
    begin_batch(data);
    take_entries(data, walk_on, add_walked, &run);
    settle_records(window, recursive_labels, true);
    tell_if_nothing_matched(directory_there, mask.data(), run.entries);
    end_run(saved, window);
}

void list_new_files(program_state& program) {
    const platform::directory_look look;  // each directory as the run first reaches it
    screen::text_state saved;
    std::array<char, screen::long_entry_capacity> mask;
    static work_window window;
    crcfile::data_file data(program.crc_data_path.data());
    screen::save_text_state(saved);
    if (screen::prompt_file_name(mask.data(), screen::long_entry_capacity) != 0 ||
        crcfile::data_file_refused(data)) {
        screen::restore_text_state(saved);
        return;
    }
    const bool directory_there = mask_directory_is_there(mask.data());
    open_work_window(window);
    // One open of the data file and one index for every name the walk gives.
    if (crcfile::begin_lookups(data) != 0) {
        end_run(saved, window);
        return;
    }
    int start_flag = 1;
    int entries = 0;
    static std::array<char, walk_path_capacity> path;
    mask_walk walk;
    walk.settings = {.stop_check = stop_asked,
                     .longest_path = platform::longest_recorded_name,
                     .excluded = program.excluded};
    for (;;) {
        const walk_result found = next_matching_file(walk, start_flag, mask.data(), path.data());
        if (found == walk_result::file || found == walk_result::skipped) ++entries;
        if (found == walk_result::skipped) {
            if (!pass_over(new_labels, window, label_for(new_labels, walk.skip_reason),
                           path.data()))
                break;
            continue;
        }
        if (found != walk_result::file) break;
        if (std::strlen(path.data()) > platform::longest_recorded_name) {
            if (!pass_over(new_labels, window, new_labels.too_long, path.data())) break;
            continue;
        }
        std::int64_t offset = 0;
        const int lookup = crcfile::look_up_record(data, path.data(), offset);
        // A file the data file could not be read for is neither new nor recorded.
        if (lookup > 0) break;
        const bool recorded = lookup == 0;
        if (!recorded && (walk.file_search.found.attributes & platform::attr_unreadable) != 0) {
            // A link whose target this user may not look at may be a new file or none.
            if (!pass_over(new_labels, window, new_labels.error, path.data())) break;
            continue;
        }
        if (!recorded) {
            report::report_file({.command = "new",
                                 .name = path.data(),
                                 .outcome = report::file_outcome::new_file,
                                 .stored = nullptr,
                                 .measured = nullptr,
                                 .differing = 0,
                                 .detail = nullptr});
            write_work_line(window, new_label, path.data());
        }
        if (stop_asked()) break;
    }
    crcfile::end_lookups(data);
    tell_if_nothing_matched(directory_there, mask.data(), entries);
    end_run(saved, window);
}

void add_files_in_directory(program_state& program) {
    const platform::directory_look look;  // each directory as the run first reaches it
    screen::text_state saved;
    std::array<char, screen::long_entry_capacity> mask;
    static work_window window;
    crcfile::data_file data(program.crc_data_path.data());
    bool directory_there = false;
    if (!begin_run(data, saved, mask.data(), window, directory_there)) return;
    const platform::path_lengths parts = platform::split_path(mask.data());
    static std::array<char, walk_path_capacity> base;
    std::memcpy(base.data(), mask.data(), parts.drive_length + parts.directory_length);
    base[parts.drive_length + parts.directory_length] = '\0';
    crcfile::make_record_key(base.data(), base.size());
    platform::find_block search;
    // Names no DOS name can stand for are recorded by their exact host names.
    constexpr unsigned attributes = platform::attr_read_only | platform::attr_unnameable |
                                    passed_over_attributes | platform::attr_special;
    int found = platform::dos_find_first(mask.data(), attributes, search);
    if (found != 0 && search.refused != platform::listing_refusal::none) {
        const walk_skip why = search.refused == platform::listing_refusal::system
                                  ? walk_skip::system
                                  : walk_skip::unreadable;
        pass_over(directory_labels, window, label_for(directory_labels, why), base.data());
    }
    search_run run{.data = data,
                   .window = window,
                   .search = search,
                   .base = base.data(),
                   .excluded = program.excluded,
                   .found = found};
    begin_batch(data);
    take_entries(data, search_on, add_searched, &run);
    settle_records(window, directory_labels, true);
    // A directory that could not be listed was named: that is not a mask that matched nothing.
    const bool refused = search.refused != platform::listing_refusal::none;
    tell_if_nothing_matched(directory_there, mask.data(), refused ? 1 : run.entries);
    end_run(saved, window);
}

}  // namespace batch
