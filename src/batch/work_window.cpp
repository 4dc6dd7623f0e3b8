#include "batch/work_window.h"

#include "platform/text_screen.h"

namespace batch {

bool pause_on_error = true;

void open_work_window(work_window& window) {
    using namespace screen;
    window.box = {1,         1,          24,        80,           role_text,
                  role_back, role_frame, role_back, frame_double, window.save_buffer.data()};
    window.line = 0;
    save_screen_area(window.box);
    draw_box(window.box);
}

void close_work_window(work_window& window) {
    screen::restore_screen_area(window.box);
}

void write_work_line(work_window& window, const char* label, const char* name) {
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
