// Key values: 1-255 for a character, 256 + scan code for an extended key.
#pragma once

#include <cstdint>

namespace screen {

using key_value = std::int16_t;

constexpr key_value key_backspace = 8, key_tab = 9, key_enter = 13, key_escape = 27,
                    key_shift_tab = 271, key_f1 = 315, key_home = 327, key_up = 328, key_pgup = 329,
                    key_left = 331, key_right = 333, key_end = 335, key_down = 336, key_pgdn = 337,
                    key_insert = 338, key_delete = 339, key_ctrl_end = 373, key_ctrl_pgdn = 374,
                    key_ctrl_home = 375, key_ctrl_pgup = 388;

}  // namespace screen
