#include "platform/key_decoder.h"

#include <curses.h>

#include "platform/cp437.h"

namespace platform {

void key_map::add(int terminal_code, std::uint8_t scan_code, std::uint8_t char_code) {
    if (size < static_cast<int>(bindings.size()))
        bindings[size++] = {terminal_code, scan_code, char_code};
}

key_map standard_key_map() {
    key_map map;
    constexpr struct {
        int terminal_code;
        std::uint8_t scan_code;
    } extended[] = {
        {KEY_HOME, scan::home}, {KEY_UP, scan::up},          {KEY_PPAGE, scan::pgup},
        {KEY_LEFT, scan::left}, {KEY_RIGHT, scan::right},    {KEY_END, scan::end},
        {KEY_DOWN, scan::down}, {KEY_NPAGE, scan::pgdn},     {KEY_IC, scan::insert},
        {KEY_DC, scan::del},    {KEY_BTAB, scan::shift_tab}, {KEY_A1, scan::home},
        {KEY_C1, scan::end},    {KEY_A3, scan::pgup},        {KEY_C3, scan::pgdn},
        {KEY_FIND, scan::home}, {KEY_SELECT, scan::end},
    };
    for (const auto& k : extended) map.add(k.terminal_code, k.scan_code);
    for (int f = 0; f < 10; ++f) map.add(KEY_F(f + 1), static_cast<std::uint8_t>(scan::f1 + f));
    map.add(KEY_BACKSPACE, 0, 8);
    map.add(KEY_ENTER, 0, 13);
    return map;
}

decoded_key decode_key(const key_map& map, bool is_key_code, std::uint32_t value) {
    decoded_key out;
    if (is_key_code) {
        for (int i = 0; i < map.size; ++i) {
            const key_binding& b = map.bindings[i];
            if (b.terminal_code != static_cast<int>(value)) continue;
            if (b.scan_code != 0) {
                out.count = 2;
                out.codes = {0, b.scan_code};
            } else {
                out.count = 1;
                out.codes[0] = b.char_code;
            }
            return out;
        }
        return out;  // a key the system has no use for
    }
    // A character. NUL would announce an extended key, so it is dropped.
    if (value == 0) return out;
    if (value == 127) value = 8;  // DEL is the Backspace key of most terminals
    if (value == '\n') value = 13;
    if (value < 0x80) {
        out.count = 1;
        out.codes[0] = static_cast<std::uint8_t>(value);
        return out;
    }
    // Glyphs of 01h-1Fh would act as control keys (the arrow glyph 1Bh as
    // Escape); only the upper half of the code page is typed as text.
    const int code = unicode_to_cp437(static_cast<char32_t>(value));
    if (code >= 0x80) {
        out.count = 1;
        out.codes[0] = static_cast<std::uint8_t>(code);
    }
    return out;
}

}  // namespace platform
