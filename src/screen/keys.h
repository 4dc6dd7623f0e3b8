// Key values: 1-255 for a character, 256 + scan code for an extended key.
#pragma once

#include <cstdint>

#include "terminal/key_decoder.h"

namespace screen {

using key_value = std::int16_t;

// The value of an extended key: 256 and its scan code, as wait_key folds them.
constexpr key_value extended(std::uint8_t scan_code) {
    // Adding 256 keeps extended keys clear of the characters, which end at 255; the largest sum,
    // 256 + 255 = 511, fits a 16-bit value.
    return static_cast<key_value>(256 + scan_code);
}

// These arrive as plain character codes, so they have no 256 added; Tab is 9 here, while Shift+Tab
// below is an extended key.
constexpr key_value key_backspace = 8, key_tab = 9, key_enter = 13, key_escape = 27;
constexpr key_value key_shift_tab = extended(platform::scan::shift_tab),
                    key_f1 = extended(platform::scan::f1),
                    key_home = extended(platform::scan::home),
                    key_up = extended(platform::scan::up),
                    key_pgup = extended(platform::scan::pgup),
                    key_left = extended(platform::scan::left),
                    key_right = extended(platform::scan::right),
                    key_end = extended(platform::scan::end),
                    key_down = extended(platform::scan::down),
                    key_pgdn = extended(platform::scan::pgdn),
                    key_insert = extended(platform::scan::insert),
                    key_delete = extended(platform::scan::del),
                    key_ctrl_end = extended(platform::scan::ctrl_end),
                    key_ctrl_pgdn = extended(platform::scan::ctrl_pgdn),
                    key_ctrl_home = extended(platform::scan::ctrl_home),
                    key_ctrl_pgup = extended(platform::scan::ctrl_pgup);
// Pins the folding at two samples: scan code 71 gives 327 and 132 gives 388. A change to the base
// or to either scan code stops the build.
static_assert(key_home == 327 && key_ctrl_pgup == 388);

}  // namespace screen
