#include "batch/view_list.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "batch/unlocked_wait.h"
#include "batch/work_window.h"
#include "checksum/checked_open.h"
#include "crcfile/companion_file.h"
#include "crcfile/data_file.h"
#include "crcfile/long_names.h"
#include "crcfile/record.h"
#include "crcfile/record_reader.h"
#include "crcfile/strong_check.h"
#include "dosfs/dos_io.h"
#include "report/messages.h"
#include "report/report.h"
#include "report/user_stop.h"
#include "screen/keys.h"
#include "screen/message.h"
#include "terminal/keyboard.h"
#include "terminal/text_screen.h"

namespace batch {
namespace {

// The state of one listing, made at its start and passed to what uses it:
// the data file it reads, the run's companion, open for the whole names of
// long names' records (-1: none), and what the last page wait found the
// data file to be after.
// The screen under the window and the read blocks are too large for a
// stack: the listing is made once per run on the heap (view_file_list).
struct listing {
    explicit listing(const char* data_file_name) : data(data_file_name) {}
    int companion = -1;
    after_wait last_wait = after_wait::same;
    work_window window{};
    crcfile::data_file data;
    crcfile::crc_record record{};
    crcfile::record_name name{};  // the live record's, as listed
    // Its entry and the host path it holds, for a front end that reports them.
    crcfile::recorded_entry recorded{};
    std::array<char, crcfile::entry_host_path_room> host{};
};

// A full page's wait, the data file's lock (and the companion's) let go
// across it; `resume_at`: where the listing reads next.
screen::key_value page_wait(listing& run, std::int64_t resume_at) {
    const bool had_companion = run.companion >= 0;
    crcfile::close_companion(run.companion);
    run.companion = -1;
    screen::key_value key = 0;
    run.last_wait = wait_unlocked(run.data, resume_at, key);
    if (had_companion && !run_stops(run.last_wait))
        run.companion = crcfile::open_companion_for_reading(run.data);
    return key;
}

// Writes one line of the list, a page at a time: false when Escape answered
// a full page's wait. After a wait in which others wrote the data file, the
// line (read before it) is not written: the record at `resume_at` is read
// again and listed at the top of the cleared window.
// `host_path`: the host path the record's entry holds for the file the
// line names (nullptr: none).
bool list_line(listing& run, std::int64_t resume_at, const char* text,
               const char* host_path = nullptr) {
    work_window& window = run.window;
    if (report::report_sink* sink = report::active_report_sink()) {
        sink->line("", text, host_path);
        return true;
    }
    bool going_on = true;
    if (window.line >= work_rows) {
        if (page_wait(run, resume_at) == screen::key_escape) going_on = false;
        platform::scroll_window_up(work_rows);
        window.line = 1;
        if (run.last_wait != after_wait::same) {
            window.line = 0;
            return going_on;
        }
    } else {
        ++window.line;
    }
    platform::go_to(1, window.line);
    platform::write_text(text);
    return going_on;
}

}  // namespace

int view_file_list(program_state& program) {
    screen::text_state saved;
    // Made once per run, on the heap: the listing holds the run's buffers.
    const std::unique_ptr<listing> made = std::make_unique<listing>(program.crc_data_path.data());
    listing& run = *made;
    if (!begin_data_file_run(run.data, saved, run.window, crcfile::odd_companion::refused))
        return -1;
    crcfile::crc_record& record = run.record;
    crcfile::record_reader& reader = run.data.reader;
    crcfile::start_reading(reader, run.data.crc_file_handle);
    // The whole names of long names' records are in their entries.
    run.companion = crcfile::open_companion_for_reading(run.data);
    bool running = true;
    std::int64_t offset = 0;
    while (running) {
        const long got = crcfile::next_record(reader, record.data());
        const std::int64_t next = offset + std::max(got, 0L);  // where the next record stands
        const crcfile::slot_content content = got < crcfile::record_length
                                                  ? crcfile::slot_content::damage
                                                  : crcfile::content_of_slot(record.data());
        if (got == 0) {
            running = false;
        } else if (got < 0) {
            report::ring_bell();
            report::show_problem(report::problem_kind::data_file, "Error reading CRC file.");
            running = false;
        } else if (content == crcfile::slot_content::damage) {
            // Damage names no file for certain: it is listed by its offset.
            crcfile::damage_text text;
            crcfile::describe_damage(got, offset, text);
            report::report_file({.command = "list",
                                 .name = text.data(),
                                 .outcome = report::file_outcome::damaged,
                                 .stored = nullptr,
                                 .measured = nullptr,
                                 .differing = 0,
                                 .detail = nullptr});
            running = list_line(run, offset, text.data());
        } else if (content == crcfile::slot_content::live) {
            crcfile::record_name& name = run.name;
            const bool lost = crcfile::whole_name_of_record(run.companion, offset, record.data(),
                                                            name) == crcfile::name_found::lost;
            if (lost) {
                // A key whose entry is lost names no file: it is listed as what it is.
                std::array<char, 96> text{};
                std::snprintf(text.data(), text.size(), "NAME ENTRY ERROR: %.64s", name.data());
                name = {};
                std::memcpy(name.data(), text.data(), std::strlen(text.data()));
            }
            // The file as the host spelt it when it was recorded, for the
            // reports (the screen shows DOS names alone).
            crcfile::recorded_entry& recorded = run.recorded;
            recorded.has_entry = false;
            if (!lost && report::active_report_sink() != nullptr)
                crcfile::read_recorded_entry(run.companion, offset, record.data(), recorded);
            std::array<char, crcfile::entry_host_path_room>& host = run.host;
            const bool has_host = crcfile::recorded_host_path(recorded, record.data(), host);
            report::report_file(
                {.command = "list",
                 .name = name.data(),
                 .outcome = lost ? report::file_outcome::damaged : report::file_outcome::recorded,
                 .stored = record.data(),
                 .measured = nullptr,
                 .differing = 0,
                 .detail = nullptr,
                 .host_path = has_host ? host.data() : nullptr});
            running = list_line(run, offset, name.data(), has_host ? host.data() : nullptr);
        }
        const std::int64_t here = offset;
        offset = next;
        // A page written meanwhile is read again from here; a file that is
        // no longer the listing's ends it, with a line that says so.
        if (run_stops(run.last_wait)) {
            std::array<char, 96> text;
            std::snprintf(text.data(), text.size(), "%s%s", stopped_label,
                          why_run_stops(run.last_wait));
            list_line(run, offset, text.data());
            running = false;
        } else if (run.last_wait == after_wait::changed) {
            offset = here;
            platform::dos_seek(run.data.crc_file_handle, offset);
            crcfile::start_reading(reader, run.data.crc_file_handle);
        }
        run.last_wait = after_wait::same;
        if (report::stop_asked_between_files()) running = false;
    }
    checksum::close_checked_file(run.data.crc_file_handle);
    crcfile::close_companion(run.companion);
    screen::press_any_key();
    close_work_window(run.window);
    screen::restore_text_state(saved);
    return 0;
}

}  // namespace batch
