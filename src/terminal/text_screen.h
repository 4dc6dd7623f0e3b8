// The 80 x 25 text buffer and the console library's text services: one
// window, a position inside it, text and background colours, clipped writes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "terminal/console.h"

namespace platform {

constexpr std::uint16_t colour_segment = 0xB800;
constexpr std::uint16_t monochrome_segment = 0xB000;
constexpr int video_mode_colour = 3;
constexpr int video_mode_monochrome = 7;

// The adapter's text buffer at a segment: B800h (colour) or B000h (monochrome).
cell* video_memory(std::uint16_t segment);

struct video_config {
    int mode;
    bool monochrome_monitor;
};
video_config read_video_config();
void set_video_mode(int mode);

struct window_rect {
    int left, top, right, bottom;  // screen coordinates from 1
};
void set_window(int left, int top, int right, int bottom);
window_rect current_window();

void go_to(int col, int row);  // relative to the window, from 1
int where_col();
int where_row();

void set_text_colour(int colour);        // 0-31; 16-31 blink
void set_background_colour(int colour);  // low three bits are kept
int text_colour();
long background_colour();
std::uint8_t current_attribute();

void set_wrap(bool on);

// Writes each byte as a glyph at the position; clipped at the window's right
// edge. A write that ends on the last column leaves the position there.
void write_text(std::string_view text);
void clear_window();
void scroll_window_up(int rows);
void scroll_window_down(int rows);

// The bell, and presenting: before every blocking key read, and during long
// work at most about 30 times a second.
void ring_bell();
void present_now();
void present_if_due();

// Puts the text services back as they are when the program starts.
void reset_text_services();

}  // namespace platform
