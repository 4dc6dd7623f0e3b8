/*
 * Shows the help lines in a framed full-screen box and scrolls them by key until Escape. top is
 * the index of the line in the first row; a one-line move scrolls the window and writes just the
 * row that came free, while a page move redraws the page. The screen underneath is saved first and
 * comes back on return.
 */
#include "screen/help.h"

#include <algorithm>
#include <array>

#include "screen/boxes.h"
#include "screen/message.h"
#include "terminal/text_screen.h"

namespace screen {
namespace {

// The 24-row box less its two frame rows.
constexpr int page_rows = 22;

enum class help_move { line_down, line_up, page_down, page_up };

constexpr struct {
    key_value key;
    help_move move;
} help_keys[] = {
    {key_down, help_move::line_down},     {key_right, help_move::line_down},
    {key_tab, help_move::line_down},      {key_up, help_move::line_up},
    {key_left, help_move::line_up},       {key_shift_tab, help_move::line_up},
    {key_pgdn, help_move::page_down},     {key_end, help_move::page_down},
    {key_ctrl_end, help_move::page_down}, {key_ctrl_pgdn, help_move::page_down},
    {key_pgup, help_move::page_up},       {key_home, help_move::page_up},
    {key_ctrl_home, help_move::page_up},  {key_ctrl_pgup, help_move::page_up},
};

void write_help_line(int row, int index) {
    platform::go_to(2, row);
    platform::write_text(help_lines[index]);
}

void draw_page(int top, int n) {
    platform::clear_window();
    for (int i = 0; i < page_rows && top + i < n; ++i) write_help_line(i + 1, top + i);
}

}  // namespace

std::int16_t show_help() {
    const box_spec box{.row = 1,
                       .col = 1,
                       .height = 24,
                       .width = 80,
                       .inside_text = role_highlight,
                       .inside_back = role_back,
                       .frame_text = role_frame,
                       .frame_back = role_back,
                       .style = frame_double,
                       .save_buffer = nullptr};
    const kept_area kept(box);
    // Follows kept, which must save the text colours before this call changes them.
    set_colour_scheme(15, 1, 14, 15);
    draw_box(box);
    int n = 0;
    while (help_lines[n][0] != '\0') ++n;
    for (int i = 0; i < n && i < page_rows; ++i) write_help_line(i + 1, i);
    const int last_top = n - 21 > 0 ? n - 21 : 0;
    discard_waiting_keys();
    int top = 0;
    for (key_value key = wait_key(1); key != key_escape; key = wait_key(1)) {
        for (const auto& k : help_keys) {
            if (k.key != key) continue;
            switch (k.move) {
                case help_move::line_down:
                    if (top < last_top) {
                        platform::scroll_window_up(1);
                        ++top;
                        // At the end the line written is the empty end line: the
                        // cursor still goes to the bottom row.
                        write_help_line(page_rows, top + 21);
                    }
                    break;
                case help_move::line_up:
                    if (top > 0) {
                        platform::scroll_window_down(1);
                        --top;
                        write_help_line(1, top);
                    }
                    break;
                case help_move::page_down:
                    // With last_top 29, a page down from 20 stops at 29 instead of 42.
                    top = std::min(top + page_rows, last_top);
                    draw_page(top, n);
                    break;
                case help_move::page_up:
                    top = std::max(top - page_rows, 0);
                    draw_page(top, n);
                    break;
            }
        }
    }
    // The prompt uses row 25, just below the box, so the help stays readable.
    press_any_key();
    return 0;
}

}  // namespace screen
