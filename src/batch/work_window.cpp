/*
 * Puts up the framed box in which a batch run lists its files, and starts the runs that read a CRC
 * data file. A start passes the refusal check, the opening and the record check before it touches
 * the screen, so a false result leaves no window to close and no data file open. After a true
 * result the caller holds an open data file, a saved text state and an open window. Lines then go
 * to an active report sink or to the window's next row, counted in the work_window itself.
 */
#include "batch/work_window.h"

#include "batch/walk.h"
#include "checksum/checked_open.h"
#include "crcfile/data_file.h"
#include "crcfile/file_trust.h"
#include "dosfs/data_handles.h"
#include "dosfs/dos_io.h"
#include "report/report.h"
#include "screen/message.h"
#include "terminal/text_screen.h"

namespace batch {

bool pause_on_error = true;

void reset_batch_state() {
    pause_on_error = true;
}

void open_work_window(work_window& window) {
    using namespace screen;
    // The frame takes a row and a column on each side: 24 by 80 outside leaves the 22 rows of
    // work_rows. The box keeps a pointer into this window's save_buffer, so the window must stay
    // where it is until it is closed.
    window.box = {.row = 1,
                  .col = 1,
                  .height = 24,
                  .width = 80,
                  .inside_text = role_text,
                  .inside_back = role_back,
                  .frame_text = role_frame,
                  .frame_back = role_back,
                  .style = frame_double,
                  .save_buffer = window.save_buffer.data()};
    window.line = 0;
    // Saved before the box is drawn, or closing the window would bring back the box itself.
    save_screen_area(window.box);
    draw_box(window.box);
}

bool begin_data_file_run(crcfile::data_file& data, screen::text_state& saved, work_window& window,
                         crcfile::odd_companion odd) {
    // A run only reads: other copies may check at the same time, and a
    // baseline on read-only media can be checked.
    if (crcfile::data_files_refused_to_user(data, odd)) return false;
    if (crcfile::open_crc_data_file(data, platform::data_use::read) != 0) {
        crcfile::show_open_failure(data, "Error opening CRC data file.");
        return false;
    }
    // The file is open from here on, so this refusal has to close it, unlike the two above.
    if (!crcfile::holds_records(data)) {
        crcfile::refuse_data_file(data);
        checksum::close_checked_file(data.crc_file_handle);
        return false;
    }
    screen::save_text_state(saved);
    // Leaves the caller at the first byte, wherever the checks above left the position.
    platform::dos_seek(data.crc_file_handle, 0);
    open_work_window(window);
    return true;
}

void close_work_window(work_window& window) {
    screen::restore_screen_area(window.box);
}

void write_work_line(work_window& window, const char* label, const char* name) {
    write_work_line(window, label, name, nullptr);
}

void write_work_line(work_window& window, const char* label, const char* name,
                     const char* host_path) {
    if (report::report_sink* sink = report::active_report_sink()) {
        sink->line(label, name, host_path);  // whole, not cut at the window's edge
        return;
    }
    // `line` is the row last written, 0 in a fresh window: the first call writes row 1, the 22nd
    // row 22, and the 23rd scrolls by one and writes row 22 again.
    if (window.line >= work_rows) {
        platform::scroll_window_up(1);
        window.line = work_rows;
    } else {
        ++window.line;
    }
    platform::go_to(1, window.line);
    platform::write_text(label);
    platform::write_text(name);
}

}  // namespace batch
