// The cell buffer shown on the terminal through ncursesw: code page 437
// glyphs in the locale's character set, DOS colours as the terminal has them,
// only what changed sent; a notice in its place while the window is smaller
// than the screen. ncurses is known to this part alone.
#pragma once

#include "terminal/console.h"

namespace platform {

// The terminal type (TERM) is known and can position the cursor: 0, or 1
// after printing why not on standard error.
int check_terminal_type();
// Takes the screen over: 0, or 1 after printing one line on standard error.
int open_display();
// Colours where the terminal has them and NO_COLOR does not forbid them.
void choose_colours();
// Puts the screen back as it was; safe to call more than once.
void close_display();
bool display_open();
// True when the display shows no colours.
bool display_monochrome();

// Shows the cells (the cursor at screen row and column, from 1), or keeps
// them for when the window is large enough again.
void present_cells(const cell* cells, int cursor_row, int cursor_col, bool monochrome);
// Rings the bell after the cells it belongs to.
void display_bell();

// The window holds the whole screen.
bool display_fits();
// The window now has `rows` x `cols` (0, 0: the size last known): the screen
// drawn afresh, or the too-small notice shown.
void fit_display(int rows, int cols);
// The too-small notice is shown, not the screen.
bool display_too_small();

}  // namespace platform
