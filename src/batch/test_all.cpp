#include "batch/test_all.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "batch/names_seen.h"
#include "batch/unlocked_wait.h"
#include "batch/work_ahead.h"
#include "batch/work_window.h"
#include "checksum/checked_open.h"
#include "checksum/checksums.h"
#include "checksum/measure_ahead.h"
#include "crcfile/companion_entry.h"
#include "crcfile/companion_file.h"
#include "crcfile/companion_seal.h"
#include "crcfile/data_file.h"
#include "crcfile/long_names.h"
#include "crcfile/measured_line.h"
#include "crcfile/record.h"
#include "crcfile/record_reader.h"
#include "crcfile/strong_check.h"
#include "dosfs/dir_handles.h"
#include "dosfs/dos_files.h"
#include "dosfs/read_ahead.h"
#include "report/messages.h"
#include "report/report.h"
#include "report/user_stop.h"
#include "screen/keys.h"
#include "screen/message.h"
#include "terminal/keyboard.h"
#include "terminal/text_screen.h"

namespace batch {
namespace {

// The counters of one run.
struct run_counters {
    std::int32_t checked = 0, not_passed = 0, not_found = 0;
    std::array<std::int32_t, crcfile::compared_fields.size()> fields{};
    // The strong check's, when the companion is in use.
    std::array<std::int32_t, crcfile::strong_fields.size()> strong{};
    std::int32_t no_strong_check = 0;
    std::int32_t entries_missing = 0;  // lost with the companion
    // With the key: the records whose sealed entries hold, as the header's set.
    crcfile::record_set sealed{};
    std::int32_t set_seal_errors = 0;
    // The companion's extension file missing, another's, unreadable or cut short.
    std::int32_t extension_errors = 0;
    std::int32_t seals_unchecked = 0;  // sealed entries met without the key
    std::int32_t& of(crcfile::field f) { return fields[static_cast<std::size_t>(f)]; }
    std::int32_t of(crcfile::field f) const { return fields[static_cast<std::size_t>(f)]; }
};

constexpr const char* entry_error_label = "CRC ENTRY ERROR: ";
constexpr const char* name_entry_error_label = "NAME ENTRY ERROR:";
constexpr const char* open_error_label = "DOS OPEN ERROR:  ";
constexpr const char* close_error_label = "DOS CLOSE ERROR: ";
constexpr const char* passed_label = "PASSED:          ";
constexpr const char* companion_error_label = "COMPANION ERROR: ";
constexpr const char* entry_missing_label = "ENTRY MISSING:   ";
constexpr const char* set_seal_label = "SET SEAL ERROR:  ";
constexpr const char* failed_label = "FAILED:          ";

using measured = checksum::crc_set;

// How a run measures a file, and the bells that only the quick check rings.
struct check_mode {
    const char* command;  // as the reports name it
    bool quick;           // the first block only
    int (*measure)(int handle, const char* record, measured& values);
    bool bell_before_read_error;
    bool bell_after_entry_error;
};

int measure_whole_file(int handle, const char*, measured& v) {
    return checksum::compute_file_crcs(handle, v);
}

std::uint16_t parse_hex(const char* record, int offset) {
    // "%x" reads up to the first character that is no hexadecimal digit; the
    // copy keeps it inside the record.
    std::array<char, crcfile::record_length + 1> text{};
    std::memcpy(text.data(), record + offset, crcfile::record_length - offset);
    unsigned value = 0;
    if (std::sscanf(text.data(), "%x", &value) != 1) value = 0;
    return static_cast<std::uint16_t>(value);
}

int measure_first_block(int handle, const char* record, measured& v) {
    v.crc1 = parse_hex(record, crcfile::crc1_span.offset);
    v.crc2 = parse_hex(record, crcfile::crc2_span.offset);
    return checksum::compute_quick_crc(handle, v);
}

constexpr check_mode full_check{"test", false, measure_whole_file, false, false};
constexpr check_mode quick_check{"quick", true, measure_first_block, true, true};

constexpr unsigned entry_error_bit = crcfile::flag_bit(crcfile::check_flag::entry_error),
                   open_error_bit = crcfile::flag_bit(crcfile::check_flag::open_error),
                   close_error_bit = crcfile::flag_bit(crcfile::check_flag::close_error),
                   name_entry_error_bit = crcfile::flag_bit(crcfile::check_flag::name_entry_error),
                   entry_missing_bit = crcfile::flag_bit(crcfile::check_flag::entry_missing),
                   set_seal_bit = crcfile::flag_bit(crcfile::check_flag::set_seal);

// Where a slot read stands in the data file, and whether it is a sound live
// record with a name (only a name's first is checked).
struct slot_read {
    std::int64_t offset = 0;
    bool named = false;
};

// A record read ahead of its turn, and what its file measured on a worker.
struct ahead_record {
    crcfile::crc_record bytes{};  // as the run's current_record holds it at its turn
    long got = 0;                 // what reading it gave
    slot_read place;
    bool measured_ahead = false;  // given to a worker
    crcfile::record_name name{};  // the whole name, taken from the record as it was read
    crcfile::name_found found = crcfile::name_found::whole;
    checksum::ahead_measure measure;
    platform::read_ahead_job job;
};

// Records ahead cost no open files (a worker has one file open at a time)
// and little memory, and many of them let the workers run in long
// stretches between the run's wake-ups.
constexpr int most_ahead = 1024;

// The state of one T or Q run, made at its start and passed to everything
// that reads or changes it. Its buffers (the screen under the work window,
// the data file's read blocks, the ring of records ahead) are too large
// for a stack: the run is made once per run on the heap (check_all_records).
struct check_run {
    check_run(const check_mode& checked_as, const char* data_file_name)
        : mode(checked_as), data(data_file_name) {}
    const check_mode& mode;
    // The data file the run reads, open for the whole run; its
    // current_record holds the record whose turn it is.
    crcfile::data_file data;
    work_window window{};
    run_counters counters{};
    crcfile::record_reader reader{};  // the run's own reads of the data file
    crcfile::record_reader scan{};    // the pass before the run (learn_file_names)
    // The names met so far in the run, each at its record's turn.
    names_seen run_names;
    // Every name of the data file, met in a pass before the run (and again
    // after a wait in which others wrote it): the names with more than one
    // live record, told once at their first, and where each name's first
    // record is.
    names_seen file_names;
    bool file_names_known = false;
    // What the last key wait of the run found the data file to be
    // afterwards, and where the run reads from next, for that wait.
    after_wait last_wait = after_wait::same;
    std::int64_t resume_at = 0;
    // The companion of the data file, open for the whole run (-1: none). Q
    // asks it only for the whole names of long names' records.
    int companion_handle = -1;
    // What the data file says of its companion: whether records lost their
    // entries with it.
    crcfile::companion_judgement companion_judged{};
    // T compares entries: the companion is there, or a key is given (then a
    // companion taken away leaves every record's seal failing, never a pass).
    bool strong_run = false;
    // The records read ahead, their files measured on workers meanwhile.
    work_ahead<ahead_record, most_ahead> ring{};
};

bool strong_check(const check_run& run) {
    return !run.mode.quick && run.strong_run;
}

// Where the slot just read stands and whether it is a sound live record
// with a name. Called in file order, whoever reads.
slot_read place_slot(const check_run& run, const crcfile::crc_record& bytes, long got,
                     std::int64_t& reading_at) {
    slot_read read{.offset = reading_at, .named = false};
    if (got > 0) reading_at += got;
    // A key whose name is lost names nothing: a record of the name it was
    // made for, under the same key, is still that name's first.
    crcfile::record_name whole;
    read.named = got == crcfile::record_length &&
                 crcfile::content_of_slot(bytes.data()) == crcfile::slot_content::live &&
                 crcfile::record_is_sound(bytes.data()) &&
                 crcfile::whole_name_of_record(run.companion_handle, read.offset, bytes.data(),
                                               whole) != crcfile::name_found::lost;
    return read;
}

// Meets every named record of the data file, from its start, and leaves the
// file positioned at `then`, before the run's own reads: without this pass a
// second live record is told at its own turn.
void learn_file_names(check_run& run, std::int64_t then) {
    run.file_names.clear();
    run.file_names_known = false;
    const int handle = run.data.crc_file_handle;
    const platform::preliminary_calls preliminary;
    if (platform::dos_seek(handle, 0) == 0) {
        crcfile::record_reader& scan = run.scan;
        crcfile::crc_record bytes{};
        crcfile::start_reading(scan, handle);
        std::int64_t reading_at = 0;
        long got = 0;
        do {
            reading_at += crcfile::skip_deleted_records(scan, bytes.data());
            got = crcfile::next_record(scan, bytes.data());
            const slot_read place = place_slot(run, bytes, got, reading_at);
            if (place.named) run.file_names.meet(handle, bytes.data(), place.offset);
        } while (got > 0);
        run.file_names_known = got == 0;
    }
    platform::dos_seek(handle, then);
}

// Whether a worker should measure the record read ahead: its name's first
// live record, as far as the pass before the run tells.
bool first_of_its_name(const check_run& run, const crcfile::crc_record& bytes,
                       const slot_read& place) {
    if (!place.named) return false;
    if (!run.file_names_known || !run.file_names.maybe_repeated(bytes.data())) return true;
    const names_seen::known known = run.file_names.look_up(run.data.crc_file_handle, bytes.data());
    return !known.met || known.first == place.offset;
}

// On a worker, before the file is opened: a sound record's file, resolved as
// opening it in turn resolves it. Anything else is left to its turn.
bool name_ahead_file(void* context, platform::host_path& path, bool& known_regular) {
    auto& entry = *static_cast<ahead_record*>(context);
    if (!crcfile::record_is_sound(entry.bytes.data())) return false;
    unsigned char type = 0;
    if (platform::resolve_dos_path(entry.name.data(), path, &type) != 0) return false;
    known_regular = type == platform::listed_regular_file;
    return true;
}

// The values a worker measured, as the mode's own measuring gives them.
void values_from_ahead(const check_run& run, const ahead_record& ahead, measured& values) {
    if (run.mode.quick) {
        values.crc1 = parse_hex(run.data.current_record.data(), crcfile::crc1_span.offset);
        values.crc2 = parse_hex(run.data.current_record.data(), crcfile::crc2_span.offset);
    }
    checksum::measured_values(ahead.job, ahead.measure, values);
}

// Compares the measured line with the stored one: a line and a count for
// each field that differs. True when any does.
bool report_fields(check_run& run, const char* name, const crcfile::crc_record& rebuilt,
                   report::file_report& report) {
    report.differing = crcfile::differing_fields(run.data.current_record.data(), rebuilt.data());
    report.measured = rebuilt.data();
    for (const crcfile::compared_field& f : crcfile::compared_fields) {
        if ((report.differing & crcfile::field_bit(f.id)) == 0) continue;
        write_work_line(run.window, f.work_label, name, report.host_path);
        ++run.counters.of(f.id);
    }
    return report.differing != 0;
}

// Compares the file measured now with its companion entry, when it has one:
// a line and a count for each field that differs. True when any does.
bool report_strong_fields(check_run& run, const char* name, std::int64_t slot_offset,
                          const crcfile::recorded_entry& recorded,
                          const crcfile::companion_entry& measured,
                          crcfile::strong_verdict& verdict, report::file_report& report) {
    // An entry lost with the companion has a line of its own.
    if (crcfile::entry_lost(run.companion_judged, slot_offset)) return false;
    crcfile::check_strong_against(recorded, run.data.current_record.data(), measured, verdict);
    if (!verdict.has_entry) ++run.counters.no_strong_check;
    if (verdict.seal_held)
        crcfile::add_member(run.counters.sealed, slot_offset, verdict.stored.record_digest);
    if (verdict.seal_unchecked) ++run.counters.seals_unchecked;
    if (verdict.has_entry) {
        report.stored_entry = &verdict.stored;
        report.measured_entry = &measured;
    }
    report.differing |= verdict.differing;
    for (const crcfile::strong_field_row& f : crcfile::strong_fields) {
        if ((verdict.differing & crcfile::strong_bit(f.id)) == 0) continue;
        write_work_line(run.window, f.work_label, name, report.host_path);
        ++run.counters.strong[static_cast<std::size_t>(f.id)];
    }
    return verdict.differing != 0;
}

// The pause after a failure, the data file's lock let go across it (the
// companion's with it: it is opened again after).
void pause_after_failure(check_run& run) {
    if (!pause_on_error) return;
    screen::key_value key = 0;
    if (!wait_lets_lock_go(run.data)) {
        // Nothing is let go: the companion stays open.
        run.last_wait = wait_unlocked(run.data, run.resume_at, key);
        return;
    }
    const bool had_companion = run.companion_handle >= 0;
    crcfile::close_companion(run.companion_handle);
    run.companion_handle = -1;
    run.last_wait = wait_unlocked(run.data, run.resume_at, key);
    if (!had_companion || run_stops(run.last_wait)) return;
    run.companion_handle = crcfile::open_companion_for_reading(run.data);
    // Taken away meanwhile: the records after the pause lose their entries
    // as with a companion missing from the start, never their strong check
    // in silence.
    if (run.companion_handle < 0) run.companion_judged.state = crcfile::companion_state::missing;
}

// A CRC ENTRY ERROR line for what `name` names, counted as checked but not
// as failed, with its bell and pause.
void report_entry_error(check_run& run, const char* name) {
    ++run.counters.checked;
    report::report_file({.command = run.mode.command,
                         .name = name,
                         .outcome = report::file_outcome::failed,
                         .stored = nullptr,
                         .measured = nullptr,
                         .differing = entry_error_bit,
                         .detail = nullptr});
    write_work_line(run.window, entry_error_label, name);
    if (run.mode.bell_after_entry_error) report::ring_bell();
    pause_after_failure(run);
}

// A record of a long name whose companion entry, which holds the name, is
// missing or damaged: its file is not known, so it is not checked. Told on a
// line of its own, with its key, and counted as a failure.
void report_name_entry_error(check_run& run, const char* key) {
    ++run.counters.checked;
    ++run.counters.not_passed;
    report::report_file({.command = run.mode.command,
                         .name = key,
                         .outcome = report::file_outcome::failed,
                         .stored = run.data.current_record.data(),
                         .measured = nullptr,
                         .differing = name_entry_error_bit,
                         .detail = nullptr});
    write_work_line(run.window, name_entry_error_label, key);
    report::ring_bell();
    pause_after_failure(run);
}

// A record's file as measured: ahead on a worker, or now, in its turn. It
// is compared with its record and entry the same way either way.
struct checked_file {
    bool opened = false;        // measured on a worker, or open to be measured now
    bool read_whole = false;    // there is a line to compare
    bool close_failed = false;  // the worker's close of it
    crcfile::measured_file measured{};
    crcfile::crc_record line{};
    crcfile::companion_entry entry{};
};

// What a worker measured when the record was read ahead: the same values,
// the same line, as measuring it now would have given then.
void take_measured_ahead(const check_run& run, ahead_record& ahead, checked_file& file) {
    values_from_ahead(run, ahead, file.measured.values);
    file.measured.date = ahead.job.result.date;
    file.measured.time = ahead.job.result.time;
    if (strong_check(run)) checksum::measured_digest(ahead.measure, file.measured.digest);
    file.measured.meta = ahead.job.result.meta;
    file.close_failed = ahead.job.result.close_failed;
    file.opened = true;
    file.read_whole = true;
}

// Measures the file open as `handle` now: 0, -1 when reading it failed, or
// measuring_stopped. The file stays open.
int measure_in_turn(const check_run& run, int handle, checked_file& file) {
    file.opened = true;
    crcfile::measured_file& m = file.measured;
    m.handle = handle;
    const int result = strong_check(run)
                           ? checksum::compute_file_crcs(handle, m.values, &m.digest)
                           : run.mode.measure(handle, run.data.current_record.data(), m.values);
    if (result != 0) return result;
    if (platform::dos_file_meta(handle, m.meta) != 0) m.meta = platform::file_meta{};
    file.read_whole = true;
    return 0;
}

// Closes a file measured in turn: true when that failed, after its
// message. A worker closed its file itself; a failure of that close is
// told now, in the record's turn, as closing it in turn tells it.
bool close_measured(const checked_file& file) {
    if (file.measured.handle >= 0) return checksum::close_checked_file(file.measured.handle) != 0;
    if (file.close_failed)
        report::show_problem(report::problem_kind::file,
                             "An attempt was made to close a file with an invalid handle.");
    return file.close_failed;
}

// Compares a measured file with its record and, in a strong run, with its
// companion entry: a line and a count for each field that differs. True
// when any does. The line rebuilt for a long name holds its key, as the
// stored one does.
bool report_measured(check_run& run, const char* name, std::int64_t slot_offset, bool long_name,
                     const crcfile::recorded_entry& recorded, checked_file& file,
                     crcfile::strong_verdict& strong, report::file_report& report) {
    const bool with_entry = strong_check(run);
    crcfile::build_measured(name, file.measured,
                            long_name ? run.data.current_record.data() : nullptr, file.line,
                            with_entry ? &file.entry : nullptr);
    bool failed = report_fields(run, name, file.line, report);
    if (with_entry)
        failed =
            report_strong_fields(run, name, slot_offset, recorded, file.entry, strong, report) ||
            failed;
    return failed;
}

// False when a stop request came while the file was measured: it counts as
// not measured, and the run ends. `repeated`: the name has another live
// record; its verdict is the entry error, which then counts as a file that
// did not pass.
bool check_record(check_run& run, ahead_record* ahead, std::int64_t slot_offset, bool repeated) {
    // A file measured ahead had its record checked and named on the worker.
    const bool from_ahead = ahead != nullptr && ahead->measured_ahead && ahead->job.result.ok;
    crcfile::record_name name{};
    crcfile::name_found found = crcfile::name_found::whole;
    if (ahead != nullptr) {
        name = ahead->name;
        found = ahead->found;
    } else {
        found = crcfile::whole_name_of_record(run.companion_handle, slot_offset,
                                              run.data.current_record.data(), name);
    }
    report::file_report report{.command = run.mode.command,
                               .name = name.data(),
                               .outcome = report::file_outcome::failed,
                               .stored = run.data.current_record.data(),
                               .measured = nullptr,
                               .differing = 0,
                               .detail = nullptr};
    if (!from_ahead && !crcfile::record_is_sound(run.data.current_record.data())) {
        report_entry_error(run, name.data());
        return true;
    }
    if (found == crcfile::name_found::lost) {
        report_name_entry_error(run, name.data());
        return true;
    }
    // The entry, read once: for the strong check, and for the host path
    // every report of the record names its file by, also when it is gone.
    crcfile::recorded_entry recorded;
    if (!crcfile::entry_lost(run.companion_judged, slot_offset))
        crcfile::read_recorded_entry(run.companion_handle, slot_offset,
                                     run.data.current_record.data(), recorded);
    std::array<char, crcfile::entry_host_path_room> host{};
    if (crcfile::recorded_host_path(recorded, run.data.current_record.data(), host))
        report.host_path = host.data();
    run_counters& counters = run.counters;
    ++counters.checked;
    bool failed = false;
    checked_file file;
    // The report made below points at its entries.
    crcfile::strong_verdict strong{};
    int handle = -1;
    if (from_ahead) {
        take_measured_ahead(run, *ahead, file);
    } else if (checksum::open_checked_file(name.data(), handle) != 0) {
        write_work_line(run.window, open_error_label, name.data(), report.host_path);
        ++counters.not_found;
        report.differing |= open_error_bit;
        failed = true;
    } else if (measure_in_turn(run, handle, file) == checksum::measuring_stopped) {
        checksum::close_checked_file(handle);
        --counters.checked;
        return false;
    }
    if (file.opened) {
        // A file that could not be read whole has no line to compare.
        failed = !file.read_whole ||
                 report_measured(run, name.data(), slot_offset, found == crcfile::name_found::entry,
                                 recorded, file, strong, report);
        if (close_measured(file)) {
            write_work_line(run.window, close_error_label, name.data(), report.host_path);
            report.differing |= close_error_bit;
            failed = true;
        }
    }
    // T and Q alike: what the companion should have checked counts as not passed.
    if (crcfile::entry_lost(run.companion_judged, slot_offset)) {
        write_work_line(run.window, entry_missing_label, name.data(), report.host_path);
        report.differing |= entry_missing_bit;
        ++counters.entries_missing;
        failed = true;
    }
    if (repeated) report.differing |= entry_error_bit;
    failed = failed || repeated;
    if (!failed) report.outcome = report::file_outcome::passed;
    report::report_file(report);
    if (!failed) {
        write_work_line(run.window, passed_label, name.data(), report.host_path);
        return true;
    }
    ++counters.not_passed;
    write_work_line(run.window, repeated ? entry_error_label : failed_label, name.data(),
                    report.host_path);
    report::ring_bell();
    pause_after_failure(run);
    return true;
}

// How far a run that was stopped came: the records a whole run would have
// checked, when it was stopped.
struct run_extent {
    bool stopped = false;
    std::int32_t records = -1;
};

// One summary box where the eleven counts have always stood (rows 5 to 17,
// columns 15 to 64, its inside 11 rows of 48), as tall as its lines need,
// until a key is pressed.
void show_summary_box(const char* const* lines, int count) {
    using namespace screen;
    const box_spec box{.row = 5,
                       .col = 15,
                       .height = static_cast<std::int16_t>(count + 2),
                       .width = 50,
                       .inside_text = role_text,
                       .inside_back = role_back,
                       .frame_text = role_frame,
                       .frame_back = role_back,
                       .style = frame_double,
                       .save_buffer = nullptr};
    // Only the cells: the run puts the text state back itself.
    std::array<platform::cell, platform::screen_cells> under;
    box_spec kept = box;
    kept.save_buffer = under.data();
    save_screen_area(kept);
    draw_box(box);
    for (int row = 0; row < count; ++row) {
        platform::go_to(1, row + 1);
        platform::write_text(lines[row]);
    }
    press_any_key();
    restore_screen_area(kept);
}

void show_summary(const run_counters& c, bool strong, const run_extent& extent) {
    struct summary_row {
        const char* format;
        const char* label;
        std::int32_t value;
    };
    constexpr int part_rows = 11;
    constexpr int most_rows = part_rows + static_cast<int>(crcfile::strong_fields.size()) + 4;
    std::array<summary_row, most_rows> rows = {{
        {"Files Checked    : %5d", "checked", c.checked},
        {"Files Passed     : %5d", "passed", c.checked - c.not_passed},
        {"Files NOT Passed : %5d", "not_passed", c.not_passed},
        {"CRC1 Errors      : %5d", "crc1", c.of(crcfile::field::crc1)},
        {"CRC2 Errors      : %5d", "crc2", c.of(crcfile::field::crc2)},
        {"CRC3 Errors      : %5d", "crc3", c.of(crcfile::field::crc3)},
        {"CRC4 Errors      : %5d", "crc4", c.of(crcfile::field::crc4)},
        {"Files Not Found  : %5d", "not_found", c.not_found},
        {"Date Changed     : %5d", "date", c.of(crcfile::field::date)},
        {"Time Changed     : %5d", "time", c.of(crcfile::field::time)},
        {"File Size Changed: %5d", "size", c.of(crcfile::field::size)},
    }};
    int row_count = part_rows;
    // The strong check's counts follow the eleven, when the companion is in use.
    if (strong) {
        for (const crcfile::strong_field_row& f : crcfile::strong_fields)
            rows[static_cast<std::size_t>(row_count++)] = {
                f.summary, f.name, c.strong[static_cast<std::size_t>(f.id)]};
        rows[static_cast<std::size_t>(row_count++)] = {"No Strong Check  : %5d", "no_strong_check",
                                                       c.no_strong_check};
    }
    if (c.set_seal_errors > 0)
        rows[static_cast<std::size_t>(row_count++)] = {"Set Seal Errors  : %5d", "set_seal_errors",
                                                       c.set_seal_errors};
    if (c.entries_missing > 0)
        rows[static_cast<std::size_t>(row_count++)] = {"Entries Missing  : %5d", "entries_missing",
                                                       c.entries_missing};
    if (c.extension_errors > 0)
        rows[static_cast<std::size_t>(row_count++)] = {"Extension Errors : %5d", "extension_errors",
                                                       c.extension_errors};
    std::array<std::array<char, 49>, most_rows> texts;
    std::array<const char*, most_rows> lines, labels;
    std::array<std::int32_t, most_rows> counts;
    for (int i = 0; i < row_count; ++i) {
        std::snprintf(texts[i].data(), texts[i].size(), rows[i].format,
                      static_cast<int>(rows[i].value));
        lines[i] = texts[i].data();
        labels[i] = rows[i].label;
        counts[i] = rows[i].value;
    }
    if (report::report_sink* sink = report::active_report_sink()) {
        sink->summary({.rows = row_count,
                       .lines = lines.data(),
                       .labels = labels.data(),
                       .counts = counts.data(),
                       .stopped = extent.stopped,
                       .records = extent.records});
        return;
    }
    // The eleven stand where and as they always have; the strong counts that
    // are not zero follow, after its key, in a box of their own.
    show_summary_box(lines.data(), part_rows);
    std::array<const char*, most_rows> strong_lines;
    int strong_count = 0;
    for (int i = part_rows; i < row_count; ++i)
        if (counts[i] != 0) strong_lines[strong_count++] = lines[i];
    if (strong_count > 0) show_summary_box(strong_lines.data(), strong_count);
}

void report_verdict(std::int32_t not_passed) {
    if (not_passed > 0) {
        for (int i = 0; i < 3; ++i) report::ring_bell();
        if (not_passed > 1) {
            report::show_message("%d files failed CRC check.", static_cast<int>(not_passed));
        } else {
            report::show_message("%d file failed CRC check.", static_cast<int>(not_passed));
        }
    } else {
        report::ring_bell();
        report::show_message("All files passed CRC check.");
    }
}

// The directory part of the last record given to a worker.
struct directory_seen {
    std::array<char, crcfile::record_name_length> prefix{};
    std::size_t length = 0;
};

// True when the record's name is in another directory than the last one's.
bool starts_directory(const crcfile::crc_record& record, directory_seen& seen) {
    const char* name = record.data() + crcfile::name_span.offset;
    std::size_t length = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(crcfile::record_name_length); ++i)
        if (name[i] == '\\' || name[i] == '/') length = i + 1;
    if (length == seen.length && std::memcmp(name, seen.prefix.data(), length) == 0) return false;
    std::memcpy(seen.prefix.data(), name, length);
    seen.length = length;
    return true;
}

// Reads the next record into `into` as the run reads it, and gives its file
// to a worker when it is a live record.
void read_ahead(check_run& run, crcfile::crc_record& shadow, ahead_record& entry,
                platform::read_ahead_pool& pool, directory_seen& seen, std::int64_t& reading_at) {
    crcfile::record_reader& reader = run.reader;
    // Free slots are passed over in bulk: they give the run nothing to do.
    reading_at += crcfile::skip_deleted_records(reader, shadow.data());
    entry.got = crcfile::next_record(reader, shadow.data());
    entry.bytes = shadow;
    entry.measured_ahead = false;
    entry.place = place_slot(run, shadow, entry.got, reading_at);
    entry.found = crcfile::name_found::whole;
    entry.name.fill('\0');
    if (entry.got == crcfile::record_length)
        entry.found = crcfile::whole_name_of_record(run.companion_handle, entry.place.offset,
                                                    shadow.data(), entry.name);
    // Only a name's first live record is checked; anything else is told at its turn.
    if (!first_of_its_name(run, shadow, entry.place)) return;
    entry.job.name_file = name_ahead_file;
    entry.job.name_context = &entry;
    checksum::set_up_measuring(entry.job, entry.measure, run.mode.quick, strong_check(run));
    entry.measured_ahead = true;
    // A worker names the first file of a directory at once: it lists the
    // directory (a millisecond for thousands of names) while the others
    // still measure the files of the last one, instead of all of them
    // waiting for that listing when they reach it.
    pool.submit(entry.job, starts_directory(shadow, seen));
}

// What the run does with each record it reads; false when the run ends.
bool take_record(check_run& run, long got, const slot_read& place, ahead_record* ahead) {
    if (got == 0) return false;
    if (got < 0) {
        if (run.mode.bell_before_read_error) report::ring_bell();
        report::show_problem(report::problem_kind::data_file, "Error reading CRC file.");
        return false;
    }
    const crcfile::slot_content content =
        got < crcfile::record_length ? crcfile::slot_content::damage
                                     : crcfile::content_of_slot(run.data.current_record.data());
    crcfile::record_name name;
    if (content == crcfile::slot_content::damage) {
        // Damage names no file for certain: it is told by its offset.
        crcfile::damage_text text;
        crcfile::describe_damage(got, place.offset, text);
        report_entry_error(run, text.data());
    } else if (content == crcfile::slot_content::live) {
        const char* record = run.data.current_record.data();
        const int handle = run.data.crc_file_handle;
        // A name the pass before the run found more than once is told once,
        // at its first record (the newest), and never again.
        const bool repeated = place.named && run.file_names_known &&
                              run.file_names.maybe_repeated(record) &&
                              run.file_names.look_up(handle, record).repeated;
        const names_seen::meeting met =
            place.named ? run.run_names.meet(handle, record, place.offset, repeated)
                        : names_seen::meeting::first;
        if (met == names_seen::meeting::first) {
            if (!check_record(run, ahead, place.offset, repeated)) return false;
        } else if (met == names_seen::meeting::second) {
            // A later live record of a name already checked is stale (the
            // first one is the newest): a second one that the pass before
            // the run did not see (written since) is told at its turn.
            crcfile::whole_name_of_record(run.companion_handle, place.offset, record, name);
            report_entry_error(run, name.data());
        }
    }
    return true;
}

// Escape, or a request to end the program, ends the run after the record in hand.
bool goes_on() {
    return !report::stop_asked_between_files();
}

// After a record: on, to the run's end, or on from `resume_at` with the
// file read again, when others wrote it during the record's pause. A file
// that is no longer the run's is told, and the run ends.
enum class after_record { on, end, read_again };
after_record after_take(check_run& run, bool running) {
    const after_wait outcome = run.last_wait;
    run.last_wait = after_wait::same;
    if (run_stops(outcome)) {
        write_work_line(run.window, stopped_label, why_run_stops(outcome));
        return after_record::end;
    }
    if (!running) return after_record::end;
    return outcome == after_wait::changed ? after_record::read_again : after_record::on;
}

// Records in turn, each file measured when its record's turn comes. False
// when the run ended; true when it goes on from `resume_at`.
bool check_in_turn(check_run& run, std::int64_t reading_at) {
    crcfile::record_reader& reader = run.reader;
    for (;;) {
        reading_at += crcfile::skip_deleted_records(reader, run.data.current_record.data());
        const long got = crcfile::next_record(reader, run.data.current_record.data());
        const slot_read place = place_slot(run, run.data.current_record, got, reading_at);
        run.resume_at = reading_at;
        bool running = take_record(run, got, place, nullptr);
        if (!goes_on()) running = false;
        const after_record next = after_take(run, running);
        if (next != after_record::on) return next == after_record::read_again;
    }
}

// Records read ahead and their files measured on workers, reported in turn.
// At most `window_size` records are ahead, and one file open on each worker;
// what is still ahead when the run ends is dropped, no file left open.
// False when the run ended; true when it goes on from `resume_at`.
bool check_ahead(check_run& run, int workers, std::int64_t reading_at) {
    work_ahead<ahead_record, most_ahead>& ring = run.ring;
    const int window_size = std::min(most_ahead, 64 * workers);
    // Topped up in batches of two files a worker: the workers are woken
    // once a batch, and never run dry while the run reports.
    ring.start(window_size, window_size - 2 * workers);
    platform::read_ahead_pool pool(workers);
    crcfile::crc_record shadow{};
    shadow = run.data.current_record;
    directory_seen seen;
    for (;;) {
        // The end of the data file (or a read error) takes a slot of its
        // own: its turn ends the run.
        bool submitted = false;
        ring.top_up([&](ahead_record& entry) {
            read_ahead(run, shadow, entry, pool, seen, reading_at);
            submitted = submitted || entry.measured_ahead;
            return entry.got <= 0 ? filled::last : filled::more;
        });
        // Records that give the workers nothing (stale or damaged ones) wake none of them.
        if (submitted) pool.wake();
        ahead_record& entry = ring.take_front();
        run.data.current_record = entry.bytes;
        // A stop request while its file is read: it is left unmeasured.
        if (entry.measured_ahead && !pool.wait(entry.job)) return false;
        run.resume_at = entry.place.offset + std::max(entry.got, 0L);
        bool running = take_record(run, entry.got, entry.place, &entry);
        if (!goes_on()) running = false;
        // What is ahead was read before the pause: it is dropped, and read again.
        const after_record next = after_take(run, running);
        if (next != after_record::on) return next == after_record::read_again;
    }
}

// With the key, the records whose sealed entries held must be the set the
// companion's header seals: a record removed, added or emptied by anything
// that lacks the key fails here, on a line of its own.
void check_record_set(check_run& run) {
    crcfile::record_set stored;
    if (crcfile::read_record_set(run.companion_handle, stored) && stored == run.counters.sealed)
        return;
    ++run.counters.set_seal_errors;
    report::report_file({.command = run.mode.command,
                         .name = run.data.crc_data_path.data(),
                         .outcome = report::file_outcome::failed,
                         .stored = nullptr,
                         .measured = nullptr,
                         .differing = set_seal_bit,
                         .detail = nullptr});
    write_work_line(run.window, set_seal_label, "the records are not the set sealed with the key");
    report::ring_bell();
}

// A companion that says it has an extension file whose file is missing,
// another companion's, unreadable or cut short: said once, before the
// records, and counted as one failure. Its entries are read as version 1
// (their host paths made from their names), their checks unchanged.
void report_extension_problem(check_run& run) {
    const crcfile::extension_state state = run.companion_judged.extension;
    if (state == crcfile::extension_state::none || state == crcfile::extension_state::usable)
        return;
    ++run.counters.extension_errors;
    crcfile::extension_name name;
    crcfile::extension_path(run.data.crc_data_path.data(), name);
    report::report_file({.command = run.mode.command,
                         .name = name.data(),
                         .outcome = report::file_outcome::failed,
                         .stored = nullptr,
                         .measured = nullptr,
                         .differing = entry_missing_bit,
                         .detail = nullptr});
    crcfile::extension_text text;
    crcfile::describe_extension(run.data.crc_data_path.data(), state, text);
    write_work_line(run.window, companion_error_label, text.data());
    report::ring_bell();
}

int check_all_records(const check_mode& mode, const char* data_file_name) {
    // The run sees each directory as it is when it first reaches it.
    const platform::directory_look look;
    screen::text_state saved;
    // Made once per run, on the heap: check_run holds buffers of megabytes.
    const std::unique_ptr<check_run> made = std::make_unique<check_run>(mode, data_file_name);
    check_run& run = *made;
    // Each record the companion cannot vouch for fails, told on a line.
    if (!begin_data_file_run(run.data, saved, run.window, crcfile::odd_companion::told_by_check))
        return -1;
    // Q too asks it, for the whole names of long names' records.
    const bool companion_there = crcfile::companion_in_use(run.data);
    run.companion_handle = companion_there ? crcfile::open_companion_for_reading(run.data) : -1;
    run.companion_judged =
        crcfile::judge_companion(run.data, run.companion_handle, companion_there);
    if (run.companion_judged.state == crcfile::companion_state::foreign) {
        // Its entries are another data file's: none of them is this one's.
        crcfile::close_companion(run.companion_handle);
        run.companion_handle = -1;
    }
    if (run.companion_judged.state != crcfile::companion_state::none &&
        run.companion_judged.state != crcfile::companion_state::usable) {
        crcfile::companion_text text;
        crcfile::describe_companion(run.data, run.companion_judged, text);
        write_work_line(run.window, companion_error_label, text.data());
    }
    report_extension_problem(run);
    run.strong_run = !mode.quick && crcfile::strong_check_applies(run.companion_handle >= 0);
    const int workers = platform::read_ahead_workers();
    const bool ahead = workers > 1;
    std::int64_t from = 0;
    bool read_again = true;
    while (read_again) {
        learn_file_names(run, from);
        crcfile::start_reading(run.reader, run.data.crc_file_handle);
        read_again = ahead ? check_ahead(run, workers, from) : check_in_turn(run, from);
        from = run.resume_at;
    }
    run.file_names.clear();
    // The counts of a stopped run are of the records it reached: the whole
    // is counted, so that its report says how far it came.
    run_extent extent;
    if (platform::termination_requested() != 0) {
        extent.stopped = true;
        const std::int64_t records =
            crcfile::count_checked_slots(run.data.crc_file_handle, run.data.block);
        if (records >= 0 && records <= INT32_MAX)
            extent.records = static_cast<std::int32_t>(records);
    }
    checksum::close_checked_file(run.data.crc_file_handle);
    const bool strong = strong_check(run);
    if (strong && crcfile::seal_key_loaded()) check_record_set(run);
    crcfile::close_companion(run.companion_handle);
    run.companion_handle = -1;
    const run_counters& counters = run.counters;
    if (strong && counters.no_strong_check > 0) {
        // Said once: each was checked by its record's fields alone.
        std::array<char, 64> text;
        std::snprintf(text.data(), text.size(), "%d of the records checked",
                      static_cast<int>(counters.no_strong_check));
        write_work_line(run.window, "NO STRONG CHECK: ", text.data());
    }
    if (strong && counters.seals_unchecked > 0) {
        std::array<char, 64> text;
        std::snprintf(text.data(), text.size(), "no key given; %d sealed entries",
                      static_cast<int>(counters.seals_unchecked));
        write_work_line(run.window, "SEALS UNCHECKED: ", text.data());
    }
    // A set that is not the sealed one counts as one more failure.
    report_verdict(counters.not_passed + counters.set_seal_errors + counters.extension_errors);
    close_work_window(run.window);
    show_summary(counters, strong, extent);
    screen::restore_text_state(saved);
    return 1;
}

}  // namespace

int test_all_files(program_state& program) {
    return check_all_records(full_check, program.crc_data_path.data());
}
int quick_check_all_files(program_state& program) {
    return check_all_records(quick_check, program.crc_data_path.data());
}

}  // namespace batch
