/*
 * Runs the interactive commands that act on one typed name. The commands on records prompt, check
 * that the data files may be used, turn the typed text into a record key in place, and then look
 * up or change the record. Their result goes out twice: as a structured report for a front end
 * without a screen, and as a message box. Computing alone skips the data file, and naming another
 * data file changes only the program state that later commands read. A prompt that returns
 * non-zero ends a command silently, except when naming a data file.
 */
#include "driver/single_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "checksum/checked_open.h"
#include "checksum/checksums.h"
#include "crcfile/companion_entry.h"
#include "crcfile/companion_file.h"
#include "crcfile/data_file.h"
#include "crcfile/file_trust.h"
#include "crcfile/long_names.h"
#include "crcfile/measured_line.h"
#include "crcfile/record.h"
#include "crcfile/record_file.h"
#include "crcfile/strong_check.h"
#include "report/messages.h"
#include "report/report.h"
#include "screen/file_dialog.h"
#include "screen/message.h"

namespace driver {
namespace {

// What was typed, then the record key it becomes.
using entry_buffer = std::array<char, crcfile::record_key_capacity>;

struct add_outcome {
    int result;
    const char* prefix;
};
// Must agree with add_outcome_of, which maps the same results for the structured report: 1 is
// "UPDATED: " here and file_outcome::updated there.
constexpr add_outcome add_prefixes[] = {
    {-1, "ERROR ADDING: "},
    {0, "ADDED: "},
    {1, "UPDATED: "},
};

const char* add_prefix(int result) {
    for (const add_outcome& o : add_prefixes)
        if (o.result == result) return o.prefix;
    // Results outside -1, 0 and 1 are put down to the data file, as in the default case of
    // add_outcome_of.
    return "CRC OPEN ERROR:";
}

// What became of a file, for a front end without a screen.
void tell(const char* command, const char* name, report::file_outcome outcome,
          const char* detail = nullptr) {
    report::report_file({.command = command,
                         .name = name,
                         .outcome = outcome,
                         .stored = nullptr,
                         .measured = nullptr,
                         .differing = 0,
                         .detail = detail});
}

// The host path the record found in `data` at `offset` holds in its
// companion entry, for the reports of a file that cannot be opened: it
// may be gone, and is named as it was spelt. False when there is none.
bool recorded_path_of_record(const crcfile::data_file& data, std::int64_t offset,
                             std::array<char, crcfile::entry_host_path_room>& path) {
    // Relies on data.current_record still holding the record that find_record placed there. Both
    // the read and the path lookup are given that line along with the entry, and the companion is
    // closed before the path is used.
    const int companion = crcfile::open_companion_for_reading(data);
    crcfile::recorded_entry recorded;
    crcfile::read_recorded_entry(companion, offset, data.current_record.data(), recorded);
    crcfile::close_companion(companion);
    return crcfile::recorded_host_path(recorded, data.current_record.data(), path);
}

// The strong check of the file just measured against the record found in
// `data`, the companion opened for it alone.
void check_against_entry(const crcfile::data_file& data, std::int64_t offset,
                         const crcfile::companion_entry& measured,
                         crcfile::strong_verdict& verdict) {
    const int companion = crcfile::open_companion_for_reading(data);
    // The caller must have filled `measured` with a digest first, and data.current_record must
    // still be the record found at `offset`.
    crcfile::check_strong(companion, offset, data.current_record.data(), measured, verdict);
    crcfile::close_companion(companion);
}

// F's warning for a strong field, with what was recorded and what is there now.
void warn_strong_field(const crcfile::strong_field_row& f, const crcfile::companion_entry& stored,
                       const crcfile::companion_entry& measured) {
    // Both values are turned into text by the row's own show function, so the two message lines
    // are formatted alike and can be compared by eye.
    crcfile::value_text was, now;
    f.show(stored, was);
    f.show(measured, now);
    report::show_message("%s", f.warning);
    report::show_message("Stored:   %s", was.data());
    report::show_message("Measured: %s", now.data());
}

report::file_outcome add_outcome_of(int result) {
    switch (result) {
        case 0:
            return report::file_outcome::added;
        case 1:
            return report::file_outcome::updated;
        case -1:
            return report::file_outcome::error;
        default:
            return report::file_outcome::data_file_error;
    }
}

}  // namespace

void add_single_file(batch::program_state& program) {
    entry_buffer entry;
    if (screen::prompt_file_name(entry.data(), screen::long_entry_capacity) != 0) return;
    crcfile::data_file data(program.crc_data_path.data());
    // Comes before the key is made and before any record is touched, so a refused data file is
    // left as it was.
    if (crcfile::data_files_refused_to_user(data, crcfile::odd_companion::refused)) return;
    crcfile::make_record_key(entry.data(), entry.size());
    // The recording's boxes may leave the window and colours where they drew.
    screen::text_state saved;
    screen::save_text_state(saved);
    crcfile::establish_companion(data);
    // The state is restored straight after this call and before the stop test below, so a
    // recording that was given up also leaves the window and colours as they were.
    const int result = crcfile::record_file(data, entry.data());
    screen::restore_text_state(saved);
    if (result == checksum::measuring_stopped) return;  // given up: nothing recorded
    tell("add", entry.data(), add_outcome_of(result));
    report::show_message("%s%s", add_prefix(result), entry.data());
}

// Finds the record, opens and measures the file, then compares the record line and, when it
// applies, the companion entry. The differences of both end in one bit mask, from which the
// verdict, the report and the warnings are all taken.
void check_single_file(batch::program_state& program) {
    bool not_passed = false;
    entry_buffer entry;
    if (screen::prompt_file_name(entry.data(), screen::long_entry_capacity) != 0) return;
    crcfile::data_file data(program.crc_data_path.data());
    if (crcfile::data_files_refused_to_user(data, crcfile::odd_companion::refused)) return;
    crcfile::make_record_key(entry.data(), entry.size());
    const char* name = entry.data();
    std::int64_t offset = 0;
    // The record found stays in its current_record.
    const char* stored = data.current_record.data();
    if (crcfile::find_record(data, name, offset) != 0) {
        tell("check", name, report::file_outcome::no_record);
        report::show_message("%s File entry does not exist in the CRC file.", name);
        return;
    }
    int handle = -1;
    if (checksum::open_checked_file(name, handle) != 0) {
        std::array<char, crcfile::entry_host_path_room> host{};
        // The record was found, so its companion entry may still tell where the file used to be.
        // Without such a path the report carries a null host_path, and the name alone identifies
        // the file.
        const bool recorded = recorded_path_of_record(data, offset, host);
        // Built in full here because tell has no parameter for the host path.
        report::report_file({.command = "check",
                             .name = name,
                             .outcome = report::file_outcome::open_error,
                             .stored = nullptr,
                             .measured = nullptr,
                             .differing = 0,
                             .detail = nullptr,
                             .host_path = recorded ? host.data() : nullptr});
        report::show_problem(report::problem_kind::file, "%s ERROR opening file.", name);
        return;
    }
    crcfile::measured_file file{.handle = handle};
    // This one flag decides whether the digest is computed, whether `now` is filled and whether
    // the entry is compared. The three must stay together, or an entry would be compared with
    // values nobody measured.
    const bool strong = crcfile::strong_check_applies(crcfile::companion_in_use(data));
    const int measured =
        checksum::compute_file_crcs(handle, file.values, strong ? &file.digest : nullptr);
    // The empty branch is deliberate: a return here would skip the close at the end of the
    // function.
    if (measured == checksum::measuring_stopped) {
        // Given up within the file: nothing to tell of it.
    } else if (measured != 0) {
        tell("check", name, report::file_outcome::error);
        report::show_problem(report::problem_kind::file, "%s ERROR computing the files CRC.", name);
    } else {
        // Failing to read the file's metadata does not end the check. The fields fall back to
        // their defaults and the comparison goes on with those.
        if (platform::dos_file_meta(handle, file.meta) != 0) file.meta = platform::file_meta{};
        crcfile::crc_record fresh;
        crcfile::companion_entry now;
        // A long name's record holds its key, and so does the line it is compared with.
        crcfile::build_measured(name, file, crcfile::is_long_name(name) ? stored : nullptr, fresh,
                                strong ? &now : nullptr);
        // When the strong check does not apply, the verdict keeps this initial state, and the code
        // below reads has_entry and differing from it all the same.
        crcfile::strong_verdict verdict{};
        if (strong) check_against_entry(data, offset, now, verdict);
        const bool has_entry = verdict.has_entry;
        // Record fields and strong fields have separate bits in the same unsigned value, so the
        // two results can be joined with OR, and a single set bit is enough to fail the file.
        const unsigned differing =
            crcfile::differing_fields(stored, fresh.data()) | verdict.differing;
        not_passed = differing != 0;
        // The report holds pointers to locals and to data's current record, so a receiver that
        // needs the values later must copy them. The two entries are passed together or not at
        // all.
        report::report_file(
            {.command = "check",
             .name = name,
             .outcome = not_passed ? report::file_outcome::failed : report::file_outcome::passed,
             .stored = stored,
             .measured = fresh.data(),
             .differing = differing,
             .detail = nullptr,
             .stored_entry = has_entry ? &verdict.stored : nullptr,
             .measured_entry = has_entry ? &now : nullptr});
        // One warning for each differing record field. The strong fields follow in their own loop
        // because they can also show the stored and the measured value.
        for (const crcfile::compared_field& f : crcfile::compared_fields)
            if ((differing & crcfile::field_bit(f.id)) != 0) report::show_message("%s", f.warning);
        for (const crcfile::strong_field_row& f : crcfile::strong_fields) {
            if ((differing & crcfile::strong_bit(f.id)) == 0) continue;
            // For the seal only the warning is shown, without stored and measured values.
            if (f.id == crcfile::strong_field::seal) {
                report::show_message("%s", f.warning);
            } else {
                warn_strong_field(f, verdict.stored, now);
            }
        }
        if (verdict.seal_unchecked)
            report::show_message("The seal was not checked: no key was given.");
        // This notice does not fail the file by itself. The verdict depends on `differing` alone,
        // so a file can lack a strong check and still be told as passed.
        if (strong && !has_entry)
            report::show_message("%s has no strong check: no companion entry matches its record.",
                                 name);
        if (not_passed) {
            report::show_message("%s DID NOT pass CRC check.", name);
        } else {
            report::show_message("%s PASSED CRC check.", name);
        }
    }
    // Reached after a stop, a measuring error and a full check alike, so the handle is closed on
    // each path that opened it.
    if (checksum::close_checked_file(handle) != 0)
        report::show_problem(report::problem_kind::file, "%s ERROR closing file.", name);
}

void delete_file_record(batch::program_state& program) {
    entry_buffer entry;
    if (screen::prompt_file_name(entry.data(), screen::long_entry_capacity) != 0) return;
    crcfile::data_file data(program.crc_data_path.data());
    if (crcfile::data_files_refused_to_user(data, crcfile::odd_companion::refused)) return;
    crcfile::make_record_key(entry.data(), entry.size());
    // Each non-zero result is told as the same error, so a user cannot tell from the box why the
    // record was not deleted.
    if (crcfile::delete_record(data, entry.data()) == 0) {
        tell("delete", entry.data(), report::file_outcome::deleted);
        report::show_message("DELETED: %s", entry.data());
    } else {
        tell("delete", entry.data(), report::file_outcome::error);
        report::show_message("ERROR DELETING: %s", entry.data());
    }
}

void search_file_record(batch::program_state& program) {
    entry_buffer entry;
    if (screen::prompt_file_name(entry.data(), screen::long_entry_capacity) != 0) return;
    crcfile::data_file data(program.crc_data_path.data());
    if (crcfile::data_files_refused_to_user(data, crcfile::odd_companion::refused)) return;
    crcfile::make_record_key(entry.data(), entry.size());
    // find_record demands a place for the offset, but only its return value matters to this
    // command.
    std::int64_t offset = 0;
    if (crcfile::find_record(data, entry.data(), offset) == 0) {
        tell("search", entry.data(), report::file_outcome::found);
        report::show_message("FOUND: %s", entry.data());
    } else {
        tell("search", entry.data(), report::file_outcome::not_found);
        report::show_message("DID NOT FIND: %s", entry.data());
    }
}

// The program state goes unused because no data file is involved. The parameter keeps the
// signature in line with the other commands.
void compute_and_display(batch::program_state&) {
    entry_buffer entry;
    if (screen::prompt_file_name(entry.data(), screen::long_entry_capacity) != 0) return;
    crcfile::make_record_key(entry.data(), entry.size());
    const char* name = entry.data();
    unsigned attributes = 0;
    // Asking first separates a file that is not there from one that is there but cannot be opened.
    // The second case is explained by explain_open_error.
    if (crcfile::check_file_exists(name, attributes) != 0) {
        tell("compute", name, report::file_outcome::not_found);
        report::show_message("FILE NOT FOUND: %s", name);
        return;
    }
    int handle = -1;
    if (checksum::open_checked_file(name, handle) != 0) {
        tell("compute", name, report::file_outcome::open_error);
        checksum::explain_open_error();
        return;
    }
    checksum::crc_set values{};
    // No digest is asked for, since only the first two CRCs are shown.
    const int measured = checksum::compute_file_crcs(handle, values);
    if (measured == checksum::measuring_stopped) {
        // Given up within the file: nothing to tell of it.
    } else if (measured != 0) {
        tell("compute", name, report::file_outcome::error);
        report::show_problem(report::problem_kind::file, "File: %s  Error during CRC computation.",
                             name);
    } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"  // the 0 flag beside a precision changes nothing
        // Each value is padded to four hex digits: 0x1a and 0xbeef give "001a:beef", nine
        // characters and a terminator, which fits the 16 bytes.
        std::array<char, 16> crcs;
        std::snprintf(crcs.data(), crcs.size(), "%04.4x:%04.4x", values.crc1, values.crc2);
        tell("compute", name, report::file_outcome::computed, crcs.data());
        report::show_message("File: %s  CRC is: %04.4x:%04.4x", name, values.crc1, values.crc2);
#pragma GCC diagnostic pop
    }
    // Also reached when measuring stopped or failed, so the handle does not outlive the command.
    checksum::close_checked_file(handle);
}

int login_crc_file(batch::program_state& program) {
    // Zero-filled, and used as typed: unlike in the other commands the text is not turned into a
    // record key, because it names the data file itself.
    entry_buffer entry{};
    if (screen::prompt_file_name(entry.data()) == 0) {
        // The new name takes at most 64 of the characters typed.
        if (std::strlen(entry.data()) > 64) entry[64] = '\0';
        batch::use_data_file_name(program, entry.data());
    } else {
        report::show_message("Crc File Name Was Not Changed.");
    }
    // Shown whether or not the name changed, and read back from the program state, so the user
    // sees the path that later commands will use.
    report::show_message("CRC File: %s", program.crc_data_path.data());
    return 0;
}

}  // namespace driver
