// What the terminal reports for a key press, turned into the codes the DOS
// console delivers. Pure: a table and a function, so it is tested as one.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

// Scan codes of the extended keys the screens use.
namespace scan {
constexpr std::uint8_t shift_tab = 0x0F, f1 = 0x3B, f10 = 0x44, home = 0x47, up = 0x48, pgup = 0x49,
                       left = 0x4B, right = 0x4D, end = 0x4F, down = 0x50, pgdn = 0x51,
                       insert = 0x52, del = 0x53, ctrl_end = 0x75, ctrl_pgdn = 0x76,
                       ctrl_home = 0x77, ctrl_pgup = 0x84;
}

// One terminal key code (a curses KEY_ value or one bound at start-up) and
// the scan code it stands for; a scan code of 0 means a plain character code.
struct key_binding {
    int terminal_code;
    std::uint8_t scan_code;
    std::uint8_t char_code;
};

struct key_map {
    std::array<key_binding, 64> bindings{};
    int size = 0;
    void add(int terminal_code, std::uint8_t scan_code, std::uint8_t char_code = 0);
};

// The keys every terminal type names the same way (curses KEY_ constants).
key_map standard_key_map();

struct decoded_key {
    int count = 0;  // 0 (dropped), 1 (a character) or 2 (0 and a scan code)
    std::array<std::uint8_t, 2> codes{};
};

// `is_key_code`: the value is a terminal key code, not a character.
decoded_key decode_key(const key_map& map, bool is_key_code, std::uint32_t value);

}  // namespace platform
