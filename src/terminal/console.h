// What a console backend provides to the text screen and the keyboard: it
// shows the cell buffer, delivers key codes and rings the bell.
#pragma once

#include <cstdint>

namespace platform {

using cell = std::uint16_t;  // character byte (low), attribute byte (high)

constexpr int screen_rows = 25;
constexpr int screen_cols = 80;
constexpr int screen_cells = screen_rows * screen_cols;

class console {
  public:
    virtual ~console() = default;
    // Shows the cells; the cursor stands at screen row and column (from 1).
    // `monochrome` tells how attributes are to be shown.
    virtual void present(const cell* cells, int cursor_row, int cursor_col, bool monochrome) = 0;
    // Moves what the user typed into the keyboard queue. With `wait`, blocks
    // until at least one code is there (or the run is being ended).
    virtual void fetch_keys(bool wait) = 0;
    virtual void bell() = 0;
    // Takes in, and drops, everything the user has typed so far.
    virtual void drain_input() { fetch_keys(false); }
    // True when the display can show no colours.
    virtual bool monochrome_monitor() const = 0;
};

// The console in use. Before one is installed, a do-nothing console stands in.
console& active_console();
void install_console(console& backend);
// Puts the do-nothing console back, before the installed one goes away.
void install_stand_in_console();

}  // namespace platform
