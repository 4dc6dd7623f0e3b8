#include "terminal/cp437.h"

#include <langinfo.h>

#include <array>
#include <climits>
#include <cstring>
#include <cwchar>

namespace platform {
namespace {

// Every byte is a glyph: 00h shows blank, 01h-1Fh are the pictographs and
// 7Fh is the house, as on the PC's text screen.
constexpr std::array<char16_t, 256> glyphs = {
    u' ',      u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
    u' ',      u'!',      u'"',      u'#',      u'$',      u'%',      u'&',      u'\'',
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',
    u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',
    u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',
    u'@',      u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',
    u'X',      u'Y',      u'Z',      u'[',      u'\\',     u']',      u'^',      u'_',
    u'`',      u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g',
    u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',
    u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',
    u'x',      u'y',      u'z',      u'{',      u'|',      u'}',      u'~',      u'\u2302',
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};

}  // namespace

namespace {

// 01h-1Fh, then 80h-FFh; 20h-7Eh stand for themselves and 7Fh (the house) is ^.
constexpr char low_stand_ins[] = "@@vvvvooooo+%%*><|!PS_|^v><L-^v";
constexpr char high_stand_ins[] =
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--24!<>###||||++||++++++--|-+||++--|-+---++++++++++##"
    "##aBGpSsmtFTOdifeU=+><||/=o..vn2# ";

// B0h-DFh: the shades and the lines, by the shape each one has.
constexpr std::array<line_glyph, 48> line_glyphs = {
    line_glyph::ckboard,  line_glyph::ckboard,  line_glyph::ckboard,  line_glyph::vline,
    line_glyph::rtee,     line_glyph::rtee,     line_glyph::rtee,     line_glyph::urcorner,
    line_glyph::urcorner, line_glyph::rtee,     line_glyph::vline,    line_glyph::urcorner,
    line_glyph::lrcorner, line_glyph::lrcorner, line_glyph::lrcorner, line_glyph::urcorner,
    line_glyph::llcorner, line_glyph::btee,     line_glyph::ttee,     line_glyph::ltee,
    line_glyph::hline,    line_glyph::plus,     line_glyph::ltee,     line_glyph::ltee,
    line_glyph::llcorner, line_glyph::ulcorner, line_glyph::btee,     line_glyph::ttee,
    line_glyph::ltee,     line_glyph::hline,    line_glyph::plus,     line_glyph::btee,
    line_glyph::btee,     line_glyph::ttee,     line_glyph::ttee,     line_glyph::llcorner,
    line_glyph::llcorner, line_glyph::ulcorner, line_glyph::ulcorner, line_glyph::plus,
    line_glyph::plus,     line_glyph::lrcorner, line_glyph::ulcorner, line_glyph::block,
    line_glyph::block,    line_glyph::block,    line_glyph::block,    line_glyph::block,
};

}  // namespace

// B0h-DFh index the table directly: C4h is entry 20, hline. The few line-drawing glyphs outside
// that block are searched for one by one.
line_glyph line_glyph_of(std::uint8_t code) {
    if (code >= 0xB0 && code <= 0xDF) return line_glyphs[code - 0xB0];
    constexpr struct {
        std::uint8_t code;
        line_glyph glyph;
    } others[] = {
        {0x04, line_glyph::diamond}, {0x18, line_glyph::uarrow},  {0x19, line_glyph::darrow},
        {0x1A, line_glyph::rarrow},  {0x1B, line_glyph::larrow},  {0x9C, line_glyph::sterling},
        {0xE3, line_glyph::pi},      {0xF1, line_glyph::plminus}, {0xF2, line_glyph::gequal},
        {0xF3, line_glyph::lequal},  {0xF8, line_glyph::degree},  {0xF9, line_glyph::bullet},
        {0xFA, line_glyph::bullet},  {0xFE, line_glyph::bullet},
    };
    for (const auto& o : others)
        if (o.code == code) return o.glyph;
    // The caller's cue to use ascii_stand_in instead.
    return line_glyph::none;
}

// The tables hold printable characters only, so the result can go to a terminal without acting as
// a control code.
char ascii_stand_in(std::uint8_t code) {
    // Must come before the table lookup: low_stand_ins starts at 01h, and code - 1 would be -1
    // here.
    if (code == 0) return ' ';
    if (code < 0x20) return low_stand_ins[code - 1];
    if (code < 0x7F) return static_cast<char>(code);
    if (code == 0x7F) return '^';
    return high_stand_ins[code - 0x80];
}

// Defined for every byte, but not one to one: 00h and 20h both give a space.
char32_t cp437_to_unicode(std::uint8_t code) {
    return glyphs[code];
}

// Characters below 80h come back unchanged, control codes included. The pictographs of 01h-1Fh are
// not searched, so U+2190 gives -1 although 1Bh shows that arrow.
int unicode_to_cp437(char32_t ch) {
    if (ch < 0x80) return static_cast<int>(ch);
    // Starts at 7Fh so that the house, U+2302, is found; U+00E9 is found at 82h.
    for (int code = 0x7F; code < 256; ++code) {
        if (glyphs[code] == ch) return code;
    }
    return -1;
}

// The lead byte tells the length and each later byte carries six bits. U+00E9 becomes C3 A9, and
// U+2588 becomes E2 96 88. The glyph table holds 16-bit values, so its characters never need the
// four-byte form.
void append_utf8(std::string& out, char32_t ch) {
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

std::string cp437_to_locale(std::string_view bytes) {
    // Asked on each call, so a change of locale takes effect at once. The answer depends on the
    // program having called setlocale; until then the C locale is in force.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return cp437_to_utf8(bytes);
    std::string out;
    for (char byte : bytes) {
        const auto code = static_cast<std::uint8_t>(byte);
        // Printable ASCII skips the encoder. Everything else, 7Fh and the control bytes included,
        // is converted by its glyph.
        if (code >= 0x20 && code < 0x7F) {
            out += byte;
            continue;
        }
        std::array<char, MB_LEN_MAX> encoded;
        // A fresh state for each glyph keeps a failed conversion from affecting the next one.
        std::mbstate_t state{};
        // The cast relies on wchar_t holding Unicode values, as it does with glibc. In an ISO
        // 8859-1 locale 82h becomes the single byte E9h, while the vertical line B3h cannot be
        // encoded and wcrtomb returns -1.
        const std::size_t n =
            std::wcrtomb(encoded.data(), static_cast<wchar_t>(cp437_to_unicode(code)), &state);
        // A control byte never goes out as itself, whatever the locale says of it.
        if (n != static_cast<std::size_t>(-1) && n > 0 &&
            static_cast<unsigned char>(encoded[0]) >= 0xA0) {
            out.append(encoded.data(), n);
        } else {
            out += ascii_stand_in(code);
        }
    }
    return out;
}

// Control bytes become pictographs too, so a line feed 0Ah turns into U+25D9 and breaks no line.
// Text with real line ends must be split before it gets here.
std::string cp437_to_utf8(std::string_view bytes) {
    std::string out;
    // A 16-bit glyph takes at most three bytes in UTF-8, so the string never grows again in the
    // loop.
    out.reserve(bytes.size() * 3);
    for (char byte : bytes) append_utf8(out, cp437_to_unicode(static_cast<std::uint8_t>(byte)));
    return out;
}

}  // namespace platform
