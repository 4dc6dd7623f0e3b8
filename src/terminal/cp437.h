// Code page 437, the character set of the text screen's cells.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The Unicode character that shows the glyph of a code page 437 byte.
char32_t cp437_to_unicode(std::uint8_t code);

// The code page 437 byte of a Unicode character, or -1 when the code page
// has no such glyph.
int unicode_to_cp437(char32_t ch);

// How a glyph is shown where the locale's character set cannot show it: the
// line-drawing and block glyphs through the terminal's alternate character
// set, the rest as a close ASCII character.
enum class line_glyph : std::uint8_t {
    none,  // not a line-drawing glyph: the ASCII stand-in
    hline,
    vline,
    ulcorner,
    urcorner,
    llcorner,
    lrcorner,
    ltee,
    rtee,
    ttee,
    btee,
    plus,
    ckboard,
    block,
    bullet,
    degree,
    plminus,
    lequal,
    gequal,
    pi,
    sterling,
    larrow,
    rarrow,
    uarrow,
    darrow,
    diamond,
};
line_glyph line_glyph_of(std::uint8_t code);
char ascii_stand_in(std::uint8_t code);

// UTF-8 text of a run of code page 437 bytes, each byte one glyph.
std::string cp437_to_utf8(std::string_view bytes);

// Text of a run of code page 437 bytes, each byte one glyph, in the
// character set of the locale in force: UTF-8, or the locale's own 8-bit
// set where it holds the glyph, else the ASCII stand-in.
std::string cp437_to_locale(std::string_view bytes);

// Appends the UTF-8 encoding of one character.
void append_utf8(std::string& out, char32_t ch);

}  // namespace platform
