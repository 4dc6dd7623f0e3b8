/*
 * Sets up the text screen and draws framed boxes on it, with the colours taken from one shared
 * scheme. init_screen picks the video mode and with it colour_mode, which then selects both the
 * column of colour_table and the segment that cells are read from and written to, so it comes
 * before saving and drawing. A box is saved by copying its cells out of video memory, drawn
 * through the window calls, and put back by the reverse copy. draw_box leaves the inner window and
 * the inside colours current, so callers write their text straight after it.
 */
#include "screen/boxes.h"

#include <algorithm>

#include "report/report.h"
#include "screen/message.h"
#include "terminal/text_screen.h"

namespace screen {

std::int16_t colour_mode = 1;

const std::array<std::array<std::int16_t, 2>, 16> colour_table = {{
    {0, 0},
    {0, 1},
    {0, 2},
    {0, 3},
    {0, 4},
    {0, 5},
    {0, 6},
    {7, 7},
    {7, 8},
    {15, 9},
    {15, 10},
    {15, 11},
    {15, 12},
    {15, 13},
    {15, 14},
    {15, 15},
}};

std::array<std::int16_t, 4> colour_scheme = {7, 1, 14, 12};

const std::array<std::array<std::uint8_t, 3>, 6> frame_chars = {{
    {0x20, 0xDA, 0xC9},  // top-left
    {0x20, 0xC4, 0xCD},  // horizontal
    {0x20, 0xB3, 0xBA},  // vertical
    {0x20, 0xC0, 0xC8},  // bottom-left
    {0x20, 0xBF, 0xBB},  // top-right
    {0x20, 0xD9, 0xBC},  // bottom-right
}};

namespace {

enum frame_part { top_left, horizontal, vertical, bottom_left, top_right, bottom_right };

// Roles and scheme entries are numbered differently: role 2 is the highlight, but scheme entry 2
// is the frame, so a role must pass through this switch and cannot index colour_scheme itself. An
// unknown role gives colour 0.
std::int16_t role_colour(std::int16_t role) {
    switch (role) {
        case role_text:
            return colour_scheme[scheme_text];
        case role_back:
            return colour_scheme[scheme_back];
        case role_highlight:
            return colour_scheme[scheme_highlight];
        case role_frame:
            return colour_scheme[scheme_frame];
        default:
            return 0;
    }
}

platform::cell* text_buffer() {
    return platform::video_memory(colour_mode == 1 ? platform::colour_segment
                                                   : platform::monochrome_segment);
}

// Hands copy the screen cells, the buffer cells and the width, row by row. Rows and columns count
// from 1, so with 80 columns row 10, column 7 starts at cell 9 * 80 + 6 = 726. The buffer is
// packed, width cells to a row, and must hold height * width of them; the box must lie within the
// screen.
template <typename Copy>
void walk_area(const box_spec& box, Copy copy) {
    platform::cell* saved = box.save_buffer;
    platform::cell* screen = text_buffer();
    for (int y = box.row; y < box.row + box.height; ++y) {
        platform::cell* line = screen + (y - 1) * platform::screen_cols + (box.col - 1);
        copy(line, saved, box.width);
        saved += box.width;
    }
}

}  // namespace

std::int16_t mapped_colour(scheme_entry entry) {
    // The mask keeps the index within the 16 rows. With the starting scheme the background, 1,
    // stays 1 in colour and becomes 0 in monochrome.
    return colour_table[colour_scheme[entry] & 15][colour_mode];
}

std::int16_t init_screen() {
    draw_reports_on_screen();
    const platform::video_config config = platform::read_video_config();
    if (config.monochrome_monitor) {
        if (config.mode != platform::video_mode_monochrome)
            platform::set_video_mode(platform::video_mode_monochrome);
        colour_mode = 0;
    } else {
        if (config.mode != platform::video_mode_colour)
            platform::set_video_mode(platform::video_mode_colour);
        colour_mode = 1;
    }
    platform::set_window(1, 1, platform::screen_cols, platform::screen_rows);
    platform::set_wrap(false);
    // mapped_colour reads colour_mode, so the mode must be settled before these two calls.
    platform::set_background_colour(mapped_colour(scheme_back));
    platform::set_text_colour(mapped_colour(scheme_text));
    platform::clear_window();
    platform::go_to(1, 1);
    return 0;
}

std::int16_t set_colour_scheme(std::int16_t text, std::int16_t back, std::int16_t frame,
                               std::int16_t highlight) {
    const std::array<std::int16_t, 4> given = {text, back, frame, highlight};
    // A negative argument keeps that entry: (-1, 0, -1, -1) changes the background alone.
    for (std::size_t i = 0; i < given.size(); ++i)
        if (given[i] >= 0) colour_scheme[i] = given[i];
    platform::set_background_colour(mapped_colour(scheme_back));
    platform::set_text_colour(mapped_colour(scheme_text));
    return 0;
}

std::int16_t save_text_state(text_state& state) {
    const platform::window_rect w = platform::current_window();
    state = {static_cast<std::int16_t>(w.top),
             static_cast<std::int16_t>(w.left),
             static_cast<std::int16_t>(w.bottom),
             static_cast<std::int16_t>(w.right),
             static_cast<std::int16_t>(platform::where_row()),
             static_cast<std::int16_t>(platform::where_col()),
             static_cast<std::int16_t>(platform::text_colour()),
             static_cast<std::int16_t>(platform::background_colour() & 0xFFFF)};
    return 0;
}

std::int16_t restore_text_state(const text_state& state) {
    // The window comes first because the cursor position counts from the window's top-left corner.
    platform::set_window(state.left, state.top, state.right, state.bottom);
    platform::go_to(state.col, state.row);
    platform::set_text_colour(state.text_colour);
    platform::set_background_colour(state.back_colour);
    return 0;
}

std::int16_t save_screen_area(const box_spec& box) {
    walk_area(box, [](const platform::cell* screen, platform::cell* saved, int n) {
        std::copy_n(screen, n, saved);
    });
    return 0;
}

kept_area::kept_area(const box_spec& box) : box_(box) {
    save_text_state(state_);
    // The caller's save_buffer is ignored: the copy of the box points into this object's own
    // cells_, which is why a kept_area must not be copied.
    box_.save_buffer = cells_.data();
    save_screen_area(box_);
}

kept_area::~kept_area() {
    restore_screen_area(box_);
    restore_text_state(state_);
}

std::int16_t restore_screen_area(const box_spec& box) {
    walk_area(box, [](platform::cell* screen, const platform::cell* saved, int n) {
        std::copy_n(saved, n, screen);
    });
    return 0;
}

std::int16_t set_outer_window(const box_spec& box) {
    if (box.style < 0) return 0;
    platform::set_window(box.col, box.row, box.col + box.width - 1, box.row + box.height - 1);
    return 0;
}

std::int16_t set_inner_window(const box_spec& box) {
    // A frame, even a blank one, takes one cell on each side: a 3 by 67 box at row 10, column 7
    // keeps columns 8 to 72 of row 11. Without a frame the inner window is the whole box.
    const int d = box.style >= 0 ? 1 : 0;
    platform::set_window(box.col + d, box.row + d, box.col + box.width - d - 1,
                         box.row + box.height - d - 1);
    return 0;
}

std::int16_t draw_box_frame(const box_spec& box) {
    if (box.style < 0) return 0;
    const int style = std::min<int>(box.style, frame_double);
    set_outer_window(box);
    platform::set_text_colour(role_colour(box.frame_text));
    platform::set_background_colour(role_colour(box.frame_back));
    std::array<char, 81> line{};
    // Keeps the fill count width - 2 from going negative and the row within the 81 bytes of line.
    const int width = std::clamp<int>(box.width, 2, 80);
    line[0] = static_cast<char>(frame_chars[top_left][style]);
    std::fill_n(line.begin() + 1, width - 2, static_cast<char>(frame_chars[horizontal][style]));
    line[width - 1] = static_cast<char>(frame_chars[top_right][style]);
    platform::go_to(1, 1);
    platform::write_text({line.data(), static_cast<std::size_t>(width)});
    const char side = static_cast<char>(frame_chars[vertical][style]);
    for (int r = 2; r <= box.height - 1; ++r) {
        platform::go_to(1, r);
        platform::write_text({&side, 1});
        platform::go_to(box.width, r);
        platform::write_text({&side, 1});
    }
    // The horizontal run from the top row is still in line, so new corners are enough.
    line[0] = static_cast<char>(frame_chars[bottom_left][style]);
    line[width - 1] = static_cast<char>(frame_chars[bottom_right][style]);
    platform::go_to(1, box.height);
    platform::write_text({line.data(), static_cast<std::size_t>(width)});
    platform::go_to(1, 1);
    return 0;
}

std::int16_t clear_box_inside(const box_spec& box) {
    set_inner_window(box);
    platform::set_text_colour(role_colour(box.inside_text));
    platform::set_background_colour(role_colour(box.inside_back));
    platform::clear_window();
    platform::go_to(1, 1);
    return 0;
}

std::int16_t draw_box(const box_spec& box) {
    draw_box_frame(box);
    clear_box_inside(box);
    return 0;
}

void reset_screen_layer() {
    colour_mode = 1;
    colour_scheme = {7, 1, 14, 12};
    report::install_report_sink(nullptr);
    draw_reports_on_screen();
}

}  // namespace screen
