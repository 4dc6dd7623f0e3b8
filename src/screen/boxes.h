// Screen set-up, the colour scheme, the saved text state, and framed boxes
// whose cells are saved and put back straight from the text buffer.
#pragma once

#include <array>
#include <cstdint>

#include "terminal/console.h"

namespace screen {

// Which scheme entry a box takes its colours from.
enum colour_role : std::int16_t {
    role_text = 0,
    role_back = 1,
    role_highlight = 2,
    role_frame = 3
};

using frame_style = std::int16_t;
constexpr frame_style frame_none = -1, frame_blank = 0, frame_single = 1, frame_double = 2;

struct box_spec {
    std::int16_t row, col, height, width;
    std::int16_t inside_text, inside_back, frame_text, frame_back;
    frame_style style;
    platform::cell* save_buffer;
};

struct text_state {
    std::int16_t top, left, bottom, right;
    std::int16_t row, col;
    std::int16_t text_colour, back_colour;
};

// 1 on a colour display, 0 on a monochrome one; set once, by init_screen.
extern std::int16_t colour_mode;
// colour_table[n][colour_mode] is the colour shown for colour number n.
extern const std::array<std::array<std::int16_t, 2>, 16> colour_table;
// text, back, frame, highlight
extern std::array<std::int16_t, 4> colour_scheme;
enum scheme_entry { scheme_text = 0, scheme_back = 1, scheme_frame = 2, scheme_highlight = 3 };
// frame_chars[part][style]: top-left, horizontal, vertical, bottom-left,
// top-right, bottom-right.
extern const std::array<std::array<std::uint8_t, 3>, 6> frame_chars;

std::int16_t init_screen();
std::int16_t set_colour_scheme(std::int16_t text, std::int16_t back, std::int16_t frame,
                               std::int16_t highlight);
std::int16_t mapped_colour(scheme_entry entry);
std::int16_t save_text_state(text_state& state);
std::int16_t restore_text_state(const text_state& state);
std::int16_t save_screen_area(const box_spec& box);
std::int16_t restore_screen_area(const box_spec& box);
std::int16_t draw_box(const box_spec& box);
std::int16_t draw_box_frame(const box_spec& box);
std::int16_t clear_box_inside(const box_spec& box);
std::int16_t set_inner_window(const box_spec& box);
std::int16_t set_outer_window(const box_spec& box);

// What lies under a box while it is up: the text state and the cells,
// saved when it is made and put back, cells first, when it goes out of
// scope, so an early return cannot forget them. Room for the whole screen.
class kept_area {
  public:
    explicit kept_area(const box_spec& box);
    ~kept_area();
    kept_area(const kept_area&) = delete;
    kept_area& operator=(const kept_area&) = delete;

  private:
    text_state state_{};
    box_spec box_{};
    std::array<platform::cell, platform::screen_cells> cells_{};
};

// Puts the scheme and mode back as they are before start-up, with no report
// sink and reports drawn on this screen (tests).
void reset_screen_layer();

}  // namespace screen
