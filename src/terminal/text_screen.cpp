/*
 * Keeps the whole screen in memory as one shared state: a buffer for each display mode, a window,
 * a position counted from that window's corner, and the colours. Writes, clears and scrolls change
 * cells of the buffer the current mode displays, and the terminal sees nothing until present_now
 * hands that buffer and the cursor to the active console. Cells stored directly through
 * video_memory appear the same way, at the next present.
 */
#include "terminal/text_screen.h"

#include <algorithm>
#include <chrono>

namespace platform {
namespace {

struct screen_state {
    std::array<cell, screen_cells> colour_buffer{};
    std::array<cell, screen_cells> monochrome_buffer{};
    int mode = video_mode_colour;
    window_rect window{1, 1, screen_cols, screen_rows};
    int col = 1, row = 1;
    int text = 7, back = 0;
    bool wrap = true;
    std::chrono::steady_clock::time_point last_present{};
};

screen_state state;

cell* displayed() {
    return state.mode == video_mode_monochrome ? state.monochrome_buffer.data()
                                               : state.colour_buffer.data();
}

// The character is the low byte and the attribute the high one: 'A' (0x41) with 0x07 gives 0x0741.
cell make_cell(std::uint8_t ch, std::uint8_t attr) {
    return static_cast<cell>(ch | (attr << 8));
}

// Takes screen coordinates from 1, both ends included; row 25, columns 1 to 80, fills cells 1920
// to 1999.
void fill_row(int screen_row, int left, int right, cell value) {
    cell* base = displayed() + (screen_row - 1) * screen_cols;
    std::fill(base + left - 1, base + right, value);
}

}  // namespace

cell* video_memory(std::uint16_t segment) {
    return segment == monochrome_segment ? state.monochrome_buffer.data()
                                         : state.colour_buffer.data();
}

video_config read_video_config() {
    return {state.mode, active_console().monochrome_monitor()};
}

void set_video_mode(int mode) {
    state.mode = mode;
    state.window = {1, 1, screen_cols, screen_rows};
    state.col = state.row = 1;
    // Runs after the mode is stored, so it blanks the new mode's buffer; the other buffer and the
    // current colours stay as they were.
    std::fill_n(displayed(), screen_cells, make_cell(' ', 0x07));
}

void set_window(int left, int top, int right, int bottom) {
    left = std::clamp(left, 1, screen_cols);
    // The clamped left edge is the lower bound here, so the window keeps at least one column: 90
    // and 10 become 80 and 80.
    right = std::clamp(right, left, screen_cols);
    top = std::clamp(top, 1, screen_rows);
    bottom = std::clamp(bottom, top, screen_rows);
    state.window = {left, top, right, bottom};
    state.col = state.row = 1;
}

window_rect current_window() {
    return state.window;
}

void go_to(int col, int row) {
    const int width = state.window.right - state.window.left + 1;
    const int height = state.window.bottom - state.window.top + 1;
    // A position outside the window is ignored, not clamped; write_text relies on this, as it
    // indexes cells without a check.
    if (col < 1 || col > width || row < 1 || row > height) return;
    state.col = col;
    state.row = row;
}

int where_col() {
    return state.col;
}
int where_row() {
    return state.row;
}

void set_text_colour(int colour) {
    state.text = colour & 31;
}
void set_background_colour(int colour) {
    state.back = colour & 7;
}
int text_colour() {
    return state.text;
}
long background_colour() {
    return state.back;
}

std::uint8_t current_attribute() {
    // Background in bits 4 to 6, blink in bit 7: text 31 on background 1 gives 0x9F.
    return static_cast<std::uint8_t>((state.back << 4) | (state.text & 15) |
                                     (state.text >= 16 ? 0x80 : 0));
}

void set_wrap(bool on) {
    state.wrap = on;
}

void write_text(std::string_view text) {
    const int width = state.window.right - state.window.left + 1;
    const int screen_row = state.window.top + state.row - 1;
    cell* line = displayed() + (screen_row - 1) * screen_cols + state.window.left - 1;
    const std::uint8_t attr = current_attribute();
    // At column 9 of a window 10 wide, "ABC" puts A in 9 and B in 10 and drops C.
    for (char byte : text) {
        line[state.col - 1] = make_cell(static_cast<std::uint8_t>(byte), attr);
        if (state.col < width) {
            ++state.col;
        } else {
            // The last column keeps the position; the rest is clipped.
            break;
        }
    }
}

void clear_window() {
    const cell blank = make_cell(' ', current_attribute());
    for (int r = state.window.top; r <= state.window.bottom; ++r)
        fill_row(r, state.window.left, state.window.right, blank);
    state.col = state.row = 1;
}

void scroll_window_up(int rows) {
    const window_rect w = state.window;
    const int height = w.bottom - w.top + 1;
    rows = std::clamp(rows, 0, height);
    cell* base = displayed();
    const int width = w.right - w.left + 1;
    // Goes from the top down, so each row is copied before it is overwritten. Scrolling rows 5 to
    // 10 by two moves 7-10 to 5-8 and blanks 9-10.
    for (int r = w.top; r + rows <= w.bottom; ++r) {
        std::copy_n(base + (r + rows - 1) * screen_cols + w.left - 1, width,
                    base + (r - 1) * screen_cols + w.left - 1);
    }
    const cell blank = make_cell(' ', current_attribute());
    for (int r = w.bottom - rows + 1; r <= w.bottom; ++r) fill_row(r, w.left, w.right, blank);
}

void scroll_window_down(int rows) {
    const window_rect w = state.window;
    const int height = w.bottom - w.top + 1;
    rows = std::clamp(rows, 0, height);
    cell* base = displayed();
    const int width = w.right - w.left + 1;
    // Goes from the bottom up, for the same reason in the other direction.
    for (int r = w.bottom; r - rows >= w.top; --r) {
        std::copy_n(base + (r - rows - 1) * screen_cols + w.left - 1, width,
                    base + (r - 1) * screen_cols + w.left - 1);
    }
    const cell blank = make_cell(' ', current_attribute());
    for (int r = w.top; r < w.top + rows; ++r) fill_row(r, w.left, w.right, blank);
}

void ring_bell() {
    // A bell belongs to what has been written before it: the failure line,
    // the title. The terminal shows those cells first, then rings.
    present_now();
    active_console().bell();
}

void present_now() {
    // The console gets screen coordinates: row 3 in a window whose top is 5 is row 7.
    active_console().present(displayed(), state.window.top + state.row - 1,
                             state.window.left + state.col - 1,
                             state.mode == video_mode_monochrome);
    state.last_present = std::chrono::steady_clock::now();
}

void present_if_due() {
    const auto now = std::chrono::steady_clock::now();
    if (now - state.last_present >= std::chrono::milliseconds(33)) present_now();
}

void reset_text_services() {
    // Assigns in place, so pointers from video_memory stay valid; the cells become zero, not
    // spaces.
    state = screen_state{};
}

}  // namespace platform
