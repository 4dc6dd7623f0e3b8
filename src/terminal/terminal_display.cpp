/*
 * Draws a buffer of DOS cells on the terminal through curses, sending just the span of each row
 * that differs from what was sent before. The free functions at the end forward to one display
 * object, which keeps the newest cells apart from those last sent, so a window that is too small
 * can delay drawing without losing content. Opening comes first, since it starts curses and builds
 * the glyph table; colours are chosen after it. Colour pairs are allocated as cells first need
 * them, and a resize invalidates the sent copy so that the next drawing covers every row.
 */
#include "terminal/terminal_display.h"

#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "dosfs/write_all.h"
#include "terminal/cp437.h"

// term.h names every terminal capability as a macro; only its functions are
// used here, so the names that clash with ours are taken back.
#include <term.h>
#undef bell

namespace platform {
namespace {

// DOS colour n is terminal colour dos_to_terminal[n]: DOS counts blue, green,
// cyan, red; the terminal counts red, green, yellow, blue.
constexpr std::array<short, 8> dos_to_terminal = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                                  COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                                  COLOR_YELLOW, COLOR_WHITE};

// The too-small notice, a paragraph a row on: what is wrong, a command that
// puts it right in an xterm, and the way out.
constexpr const char* too_small_notice[] = {
    "Sumwatch needs a terminal of at least 80 x 25. Please enlarge this window, for instance:",
    "resize -s 25 80",
    "Escape, Ctrl+C or Ctrl+Q ends Sumwatch.",
};

// Writes `text` from `row` down, wrapped at word breaks to fit `width`; the
// row after it.
int write_wrapped(int row, const char* text, int width) {
    // Stops at the bottom of the window; text that has not fitted by then is dropped.
    for (; row < LINES && *text != '\0'; ++row) {
        int n = static_cast<int>(std::strlen(text));
        if (n > width) {
            // The search starts at text[width], so a word ending exactly at the edge still fits.
            // At width 10, "resize -s 25 80" has '2' at index 10 and a space at 9: this row gets
            // "resize -s" and the next "25 80".
            n = width;
            while (n > 0 && text[n] != ' ') --n;
            // No space found: the word is wider than the row and is cut, as n = 0 would take
            // nothing from the text and leave the row blank.
            if (n == 0) n = width;
        }
        mvaddnstr(row, 0, text, n);
        text += n;
        while (*text == ' ') ++text;
    }
    return row;
}

// The wide line-drawing character of ncurses for a glyph: the Unicode one in
// a UTF-8 locale, the terminal's alternate character set otherwise.
const cchar_t* wide_line_glyph(line_glyph glyph) {
    switch (glyph) {
        case line_glyph::hline:
            return WACS_HLINE;
        case line_glyph::vline:
            return WACS_VLINE;
        case line_glyph::ulcorner:
            return WACS_ULCORNER;
        case line_glyph::urcorner:
            return WACS_URCORNER;
        case line_glyph::llcorner:
            return WACS_LLCORNER;
        case line_glyph::lrcorner:
            return WACS_LRCORNER;
        case line_glyph::ltee:
            return WACS_LTEE;
        case line_glyph::rtee:
            return WACS_RTEE;
        case line_glyph::ttee:
            return WACS_TTEE;
        case line_glyph::btee:
            return WACS_BTEE;
        case line_glyph::plus:
            return WACS_PLUS;
        case line_glyph::ckboard:
            return WACS_CKBOARD;
        case line_glyph::block:
            return WACS_BLOCK;
        case line_glyph::bullet:
            return WACS_BULLET;
        case line_glyph::degree:
            return WACS_DEGREE;
        case line_glyph::plminus:
            return WACS_PLMINUS;
        case line_glyph::lequal:
            return WACS_LEQUAL;
        case line_glyph::gequal:
            return WACS_GEQUAL;
        case line_glyph::pi:
            return WACS_PI;
        case line_glyph::sterling:
            return WACS_STERLING;
        case line_glyph::larrow:
            return WACS_LARROW;
        case line_glyph::rarrow:
            return WACS_RARROW;
        case line_glyph::uarrow:
            return WACS_UARROW;
        case line_glyph::darrow:
            return WACS_DARROW;
        case line_glyph::diamond:
            return WACS_DIAMOND;
        case line_glyph::none:
            break;
    }
    return nullptr;
}

// What each code page 437 byte is sent as: a character of the locale (with
// the alternate character set attribute for line drawing).
struct glyph_recipe {
    wchar_t ch;
    // Combined with the cell's own attributes when drawn, so it must carry no colour or emphasis.
    attr_t attributes;
};

// What the terminal shows and how: one, as there is one terminal.
class ncurses_display {
  public:
    int open();
    void close();
    void choose_colours();
    void present(const cell* cells, int cursor_row, int cursor_col, bool monochrome);
    void bell();
    void fit(int rows, int cols);
    bool is_open() const { return open_; }
    bool monochrome() const { return monochrome_; }
    bool too_small() const { return too_small_; }

  private:
    void prepare_glyphs();
    attr_t attributes_of(std::uint8_t attr, bool monochrome, short& pair);
    short pair_for(int fg, int bg);
    void on_resize();
    void redraw();

    SCREEN* screen_ = nullptr;
    bool open_ = false;
    bool monochrome_ = false;
    bool colours_ = false;
    bool too_small_ = false;
    std::array<glyph_recipe, 256> glyphs_{};
    // Indexed by DOS foreground (0-15) and background (0-7); 0 means no pair allocated yet.
    std::array<std::array<short, 8>, 16> pairs_{};
    // Starts at 1 because curses reserves pair 0 for the default colours.
    short next_pair_ = 1;
    // The cells last handed to curses; latest_ holds those last presented, and the two may differ
    // while the window is too small.
    std::array<cell, screen_cells> shown_{};
    std::array<cell, screen_cells> latest_{};
    // False makes redraw ignore shown_ and write every row in full.
    bool shown_valid_ = false;
    int cursor_row_ = 1, cursor_col_ = 1;
    bool latest_monochrome_ = false;
};

ncurses_display display;

// tigetstr returns null for an absent capability and (char*)-1 for a name that is not a string
// capability, so both are ruled out before the value is read.
bool has_string(const char* capability) {
    char* value = tigetstr(const_cast<char*>(capability));
    return value != nullptr && value != reinterpret_cast<char*>(-1) && *value != '\0';
}

void ncurses_display::prepare_glyphs() {
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    for (int code = 0; code < 256; ++code) {
        glyph_recipe& r = glyphs_[code];
        const auto byte = static_cast<std::uint8_t>(code);
        const auto unicode = static_cast<wchar_t>(cp437_to_unicode(byte));
        r = {unicode, A_NORMAL};
        if (utf8 || unicode < 0x80) continue;
        // Only what the locale's character set holds is sent as it is.
        std::array<char, MB_LEN_MAX> bytes;
        std::mbstate_t state{};
        if (std::wcrtomb(bytes.data(), unicode, &state) != static_cast<std::size_t>(-1)) continue;
        if (const cchar_t* line = wide_line_glyph(line_glyph_of(byte))) {
            std::array<wchar_t, CCHARW_MAX + 1> text{};
            attr_t attributes = A_NORMAL;
            short pair = 0;
            getcchar(line, text.data(), &attributes, &pair, nullptr);
            // Keeps the alternate character set bit alone; colour and emphasis come from each
            // cell.
            r = {text[0], attributes & A_ALTCHARSET};
            continue;
        }
        r = {static_cast<wchar_t>(ascii_stand_in(byte)), A_NORMAL};
    }
}

short ncurses_display::pair_for(int fg, int bg) {
    short& pair = pairs_[fg][bg];
    if (pair != 0) return pair;
    // With the pairs used up, the cell gets the default colours. Nothing is stored, so pairs
    // already allocated stay valid.
    if (next_pair_ >= COLOR_PAIRS) return 0;
    // Foreground 12 is DOS red (4) plus the bright bit: terminal colour 1 + 8 = 9 with 16 colours,
    // or plain 1 with 8, where attributes_of adds bold instead.
    const short terminal_fg =
        static_cast<short>(dos_to_terminal[fg & 7] + ((fg & 8) && COLORS >= 16 ? 8 : 0));
    init_pair(next_pair_, terminal_fg, dos_to_terminal[bg]);
    pair = next_pair_++;
    return pair;
}

// Bits 0-3 are the foreground, 4-6 the background and 7 blink: 0x9E is blinking, foreground 14 on
// background 1. The colour pair goes back through `pair`, and stays 0 in monochrome.
attr_t ncurses_display::attributes_of(std::uint8_t attr, bool monochrome, short& pair) {
    const int fg = attr & 15;
    const int bg = (attr >> 4) & 7;
    attr_t result = (attr & 0x80) ? A_BLINK : A_NORMAL;
    pair = 0;
    if (monochrome || !colours_) {
        // As a monochrome adapter shows them.
        if (fg & 8) result |= A_BOLD;
        // So 0x70 is shown reversed, 0x01 underlined, and 0x09 both bold and underlined.
        if (bg == 7 && (fg & 7) == 0) result |= A_REVERSE;
        if ((fg & 7) == 1 && bg == 0) result |= A_UNDERLINE;
        return result;
    }
    if ((fg & 8) && COLORS < 16) result |= A_BOLD;
    pair = pair_for(fg, bg);
    return result;
}

void ncurses_display::redraw() {
    if (too_small_) return;
    // Each row's changed span goes to the terminal as one run of cells.
    std::array<cchar_t, screen_cols> run;
    for (int row = 0; row < screen_rows; ++row) {
        const int base = row * screen_cols;
        int first = 0, last = screen_cols - 1;
        if (shown_valid_) {
            while (first < screen_cols && shown_[base + first] == latest_[base + first]) ++first;
            // Past this point the cell at `first` differs, which also stops the backward search
            // below before it can leave the row.
            if (first == screen_cols) continue;
            while (shown_[base + last] == latest_[base + last]) --last;
        }
        for (int col = first; col <= last; ++col) {
            const auto ch = static_cast<std::uint8_t>(latest_[base + col] & 0xFF);
            const auto attr = static_cast<std::uint8_t>(latest_[base + col] >> 8);
            short pair = 0;
            const glyph_recipe& glyph = glyphs_[ch];
            const attr_t a = attributes_of(attr, latest_monochrome_, pair) | glyph.attributes;
            const std::array<wchar_t, 2> text = {glyph.ch, L'\0'};
            setcchar(&run[col - first], text.data(), a, pair, nullptr);
        }
        // Adding a wchnstr neither wraps nor advances the cursor, so a run may end in the last
        // column.
        mvadd_wchnstr(row, first, run.data(), last - first + 1);
    }
    shown_ = latest_;
    shown_valid_ = true;
    // Writing the runs moved the curses cursor, so it is placed last; the caller counts from 1,
    // curses from 0.
    move(cursor_row_ - 1, cursor_col_ - 1);
    refresh();
}

void ncurses_display::present(const cell* cells, int cursor_row, int cursor_col, bool monochrome) {
    std::copy_n(cells, screen_cells, latest_.begin());
    cursor_row_ = cursor_row;
    cursor_col_ = cursor_col;
    // The same cell values get different attributes in the other mode, which comparing cells alone
    // would miss.
    if (monochrome != latest_monochrome_) shown_valid_ = false;
    latest_monochrome_ = monochrome;
    redraw();
}

void ncurses_display::on_resize() {
    const bool small = LINES < screen_rows || COLS < screen_cols;
    erase();
    shown_valid_ = false;
    // Set before redraw, which returns at once while this is true.
    too_small_ = small;
    if (small) {
        // The notice is wrapped at word breaks to fit whatever width there is.
        attrset(A_NORMAL);
        // write_wrapped needs a width of at least 1 to make progress.
        const int width = std::max(COLS, 1);
        int row = 0;
        for (const char* paragraph : too_small_notice) row = write_wrapped(row, paragraph, width);
        refresh();
        return;
    }
    // Makes the next refresh repaint the whole terminal, whose contents after a resize may no
    // longer match what curses remembers.
    clearok(stdscr, TRUE);
    redraw();
}

void ncurses_display::fit(int rows, int cols) {
    // Updates LINES and COLS, which on_resize reads; with 0, 0 they keep their present values.
    if (rows > 0 && cols > 0) resize_term(rows, cols);
    on_resize();
}

int ncurses_display::open() {
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
        std::fputs("sumwatch: the terminal could not be set up\n", stderr);
        return 1;
    }
    open_ = true;
    // Ctrl+C and Ctrl+Q now arrive as bytes instead of raising a signal or controlling output
    // flow.
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    // Needs newterm to have run, as the line-drawing glyphs depend on the terminal.
    prepare_glyphs();
    refresh();
    std::fflush(stdout);
    return 0;
}

void ncurses_display::choose_colours() {
    const bool no_colour = std::getenv("NO_COLOR") != nullptr;
    if (!no_colour && has_colors()) {
        start_color();
        // COLORS is set by start_color, so it can be tested only afterwards.
        colours_ = COLORS >= 8;
    }
    monochrome_ = !colours_;
}

void ncurses_display::close() {
    if (!open_) return;
    // Cleared first, so a repeated call, such as the one at exit, returns without ending curses
    // twice.
    open_ = false;
    curs_set(1);
    endwin();
    std::fflush(stdout);
}

void ncurses_display::bell() {
    // The bell byte bypasses curses, so pending cells have to be sent before it.
    if (open_) refresh();
    const char bel = '\a';
    if (write_all(STDOUT_FILENO, &bel, 1) != 0) {
        // Nothing to be done about a bell that cannot ring.
    }
}

}  // namespace

int check_terminal_type() {
    int err = 0;
    // Given a place for the error code, setupterm returns on failure instead of ending the process
    // with its own message.
    if (setupterm(nullptr, STDOUT_FILENO, &err) != OK) {
        const char* term = std::getenv("TERM");
        std::fprintf(stderr, "sumwatch: the terminal type '%s' is unknown\n", term ? term : "");
        return 1;
    }
    const bool addressable = has_string("cup");
    // Frees the description loaded just for this check, after has_string has read it; newterm
    // loads its own.
    del_curterm(cur_term);
    if (!addressable) {
        const char* term = std::getenv("TERM");
        std::fprintf(stderr, "sumwatch: the terminal type '%s' cannot position the cursor\n",
                     term ? term : "");
        return 1;
    }
    return 0;
}

int open_display() {
    return display.open();
}

void choose_colours() {
    display.choose_colours();
}

void close_display() {
    display.close();
}

bool display_open() {
    return display.is_open();
}

bool display_monochrome() {
    return display.monochrome();
}

void present_cells(const cell* cells, int cursor_row, int cursor_col, bool monochrome) {
    display.present(cells, cursor_row, cursor_col, monochrome);
}

void display_bell() {
    display.bell();
}

// Meaningful after open_display, when curses has set LINES and COLS.
bool display_fits() {
    return LINES >= screen_rows && COLS >= screen_cols;
}

void fit_display(int rows, int cols) {
    display.fit(rows, cols);
}

// Updated by fit_display alone: after opening it stays false even in a small window until the
// first fit.
bool display_too_small() {
    return display.too_small();
}

}  // namespace platform
