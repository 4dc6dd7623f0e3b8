#include "platform/terminal_console.h"

#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/text_screen.h"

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

constexpr const char* too_small_notice =
    "Sumwatch needs a terminal of at least 80 x 25. Please enlarge this window.";

// Sequences that xterm-like terminals send and that some terminal types'
// descriptions lack (tmux and screen have no Ctrl+PgUp, for instance).
constexpr struct {
    const char* sequence;
    std::uint8_t scan_code;
} xterm_sequences[] = {
    {"\033[5;5~", scan::ctrl_pgup}, {"\033[6;5~", scan::ctrl_pgdn}, {"\033[1;5H", scan::ctrl_home},
    {"\033[1;5F", scan::ctrl_end},  {"\033[Z", scan::shift_tab},    {"\033[H", scan::home},
    {"\033[F", scan::end},          {"\033[1~", scan::home},        {"\033[4~", scan::end},
    {"\033[7~", scan::home},        {"\033[8~", scan::end},         {"\033OH", scan::home},
    {"\033OF", scan::end},          {"\033[2~", scan::insert},      {"\033[3~", scan::del},
    {"\033[5~", scan::pgup},        {"\033[6~", scan::pgdn},        {"\033[A", scan::up},
    {"\033[B", scan::down},         {"\033[C", scan::right},        {"\033[D", scan::left},
    {"\033OA", scan::up},           {"\033OB", scan::down},         {"\033OC", scan::right},
    {"\033OD", scan::left},
};

// Terminfo's names of the Ctrl forms; their key numbers differ between
// terminal types, so they are looked up, never assumed.
constexpr struct {
    const char* name;
    std::uint8_t scan_code;
} extended_names[] = {
    {"kPRV5", scan::ctrl_pgup},
    {"kNXT5", scan::ctrl_pgdn},
    {"kHOM5", scan::ctrl_home},
    {"kEND5", scan::ctrl_end},
};

class terminal_console final : public console {
  public:
    int open();
    void close();
    void present(const cell* cells, int cursor_row, int cursor_col, bool monochrome) override;
    void fetch_keys(bool wait) override;
    void bell() override;
    bool monochrome_monitor() const override { return monochrome_; }

  private:
    void bind_keys();
    attr_t attributes_of(std::uint8_t attr, bool monochrome, short& pair);
    short pair_for(int fg, int bg);
    bool decode_one(bool blocking);
    void on_resize();
    void redraw();

    SCREEN* screen_ = nullptr;
    bool open_ = false;
    bool monochrome_ = false;
    bool colours_ = false;
    bool too_small_ = false;
    key_map keys_ = standard_key_map();
    std::array<std::array<short, 8>, 16> pairs_{};
    short next_pair_ = 1;
    std::array<cell, screen_cells> shown_{};
    std::array<cell, screen_cells> latest_{};
    bool shown_valid_ = false;
    int cursor_row_ = 1, cursor_col_ = 1;
    bool latest_monochrome_ = false;
    std::chrono::steady_clock::time_point last_poll_{};
};

terminal_console terminal;

void restore_on_crash(int sig) {
    terminal.close();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void on_end_signal(int sig) {
    request_termination(sig);
}

bool has_string(const char* capability) {
    char* value = tigetstr(const_cast<char*>(capability));
    return value != nullptr && value != reinterpret_cast<char*>(-1) && *value != '\0';
}

int terminal_console::open() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("sumwatch: standard input and output must be a terminal\n", stderr);
        return 1;
    }
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        // The box-drawing glyphs need a UTF-8 locale; the C one has them too.
        if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "C.utf8");
    }
    int err = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &err) != OK) {
        const char* term = std::getenv("TERM");
        std::fprintf(stderr, "sumwatch: the terminal type '%s' is unknown\n", term ? term : "");
        return 1;
    }
    const bool addressable = has_string("cup");
    del_curterm(cur_term);
    if (!addressable) {
        const char* term = std::getenv("TERM");
        std::fprintf(stderr, "sumwatch: the terminal type '%s' cannot position the cursor\n",
                     term ? term : "");
        return 1;
    }
    if (std::getenv("ESCDELAY") == nullptr) set_escdelay(25);
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
        std::fputs("sumwatch: the terminal could not be set up\n", stderr);
        return 1;
    }
    open_ = true;
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    const bool no_colour = std::getenv("NO_COLOR") != nullptr;
    if (!no_colour && has_colors()) {
        start_color();
        colours_ = COLORS >= 8;
    }
    monochrome_ = !colours_;
    bind_keys();
    // These end the run at the next file or key wait, never inside an operation.
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) std::signal(sig, on_end_signal);
    // Every other signal that ends a process puts the terminal back first.
    for (int sig :
         {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGUSR1, SIGUSR2, SIGPIPE,
          SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT})
        std::signal(sig, restore_on_crash);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) std::signal(sig, restore_on_crash);
    std::atexit([] { terminal.close(); });
    install_console(*this);
    if (LINES < screen_rows || COLS < screen_cols) on_resize();
    return 0;
}

void terminal_console::close() {
    if (!open_) return;
    open_ = false;
    curs_set(1);
    endwin();
    std::fflush(stdout);
}

void terminal_console::bind_keys() {
    for (const auto& k : extended_names) {
        char* seq = tigetstr(const_cast<char*>(k.name));
        if (seq == nullptr || seq == reinterpret_cast<char*>(-1)) continue;
        const int code = key_defined(seq);
        if (code > 0) keys_.add(code, k.scan_code);
    }
    int next_code = KEY_MAX + 1;
    for (const auto& k : xterm_sequences) {
        if (key_defined(k.sequence) != 0) continue;  // known already, or a prefix of a known key
        define_key(k.sequence, next_code);
        keys_.add(next_code, k.scan_code);
        ++next_code;
    }
}

short terminal_console::pair_for(int fg, int bg) {
    short& pair = pairs_[fg][bg];
    if (pair != 0) return pair;
    if (next_pair_ >= COLOR_PAIRS) return 0;
    const short terminal_fg =
        static_cast<short>(dos_to_terminal[fg & 7] + ((fg & 8) && COLORS >= 16 ? 8 : 0));
    init_pair(next_pair_, terminal_fg, dos_to_terminal[bg]);
    pair = next_pair_++;
    return pair;
}

attr_t terminal_console::attributes_of(std::uint8_t attr, bool monochrome, short& pair) {
    const int fg = attr & 15;
    const int bg = (attr >> 4) & 7;
    attr_t result = (attr & 0x80) ? A_BLINK : A_NORMAL;
    pair = 0;
    if (monochrome || !colours_) {
        // As a monochrome adapter shows them.
        if (fg & 8) result |= A_BOLD;
        if (bg == 7 && (fg & 7) == 0) result |= A_REVERSE;
        if ((fg & 7) == 1 && bg == 0) result |= A_UNDERLINE;
        return result;
    }
    if ((fg & 8) && COLORS < 16) result |= A_BOLD;
    pair = pair_for(fg, bg);
    return result;
}

void terminal_console::redraw() {
    if (too_small_) return;
    // Each row's changed span goes to the terminal as one run of cells.
    std::array<cchar_t, screen_cols> run;
    for (int row = 0; row < screen_rows; ++row) {
        const int base = row * screen_cols;
        int first = 0, last = screen_cols - 1;
        if (shown_valid_) {
            while (first < screen_cols && shown_[base + first] == latest_[base + first]) ++first;
            if (first == screen_cols) continue;
            while (shown_[base + last] == latest_[base + last]) --last;
        }
        for (int col = first; col <= last; ++col) {
            const auto ch = static_cast<std::uint8_t>(latest_[base + col] & 0xFF);
            const auto attr = static_cast<std::uint8_t>(latest_[base + col] >> 8);
            short pair = 0;
            const attr_t a = attributes_of(attr, latest_monochrome_, pair);
            const std::array<wchar_t, 2> text = {static_cast<wchar_t>(cp437_to_unicode(ch)), L'\0'};
            setcchar(&run[col - first], text.data(), a, pair, nullptr);
        }
        mvadd_wchnstr(row, first, run.data(), last - first + 1);
    }
    shown_ = latest_;
    shown_valid_ = true;
    move(cursor_row_ - 1, cursor_col_ - 1);
    refresh();
}

void terminal_console::present(const cell* cells, int cursor_row, int cursor_col, bool monochrome) {
    if (!open_) return;
    std::copy_n(cells, screen_cells, latest_.begin());
    cursor_row_ = cursor_row;
    cursor_col_ = cursor_col;
    if (monochrome != latest_monochrome_) shown_valid_ = false;
    latest_monochrome_ = monochrome;
    redraw();
}

void terminal_console::on_resize() {
    const bool small = LINES < screen_rows || COLS < screen_cols;
    erase();
    shown_valid_ = false;
    too_small_ = small;
    if (small) {
        attrset(A_NORMAL);
        mvaddnstr(0, 0, too_small_notice, COLS);
        refresh();
        return;
    }
    clearok(stdscr, TRUE);
    redraw();
}

// Reads one key report; returns false when there was none (or the wait was
// cut short by a request to end the run).
bool terminal_console::decode_one(bool blocking) {
    wint_t value = 0;
    timeout(blocking ? 100 : 0);
    const int kind = get_wch(&value);
    if (kind == ERR) return false;
    if (kind == KEY_CODE_YES && value == KEY_RESIZE) {
        on_resize();
        return false;
    }
    const decoded_key key =
        decode_key(keys_, kind == KEY_CODE_YES, static_cast<std::uint32_t>(value));
    for (int i = 0; i < key.count; ++i) push_key_code(key.codes[i]);
    return key.count > 0;
}

void terminal_console::fetch_keys(bool wait) {
    if (!open_) {
        push_key_code(27);
        return;
    }
    if (wait) {
        while (termination_requested() == 0) {
            if (decode_one(true)) break;
        }
        return;
    }
    // A batch run asks after every file; the terminal is read at most every
    // few milliseconds, far quicker than a key can be seen to take effect.
    const auto now = std::chrono::steady_clock::now();
    if (now - last_poll_ < std::chrono::milliseconds(5)) return;
    last_poll_ = now;
    for (int i = 0; i < 64 && decode_one(false); ++i) {
    }
}

void terminal_console::bell() {
    if (open_) refresh();
    const char bel = '\a';
    if (::write(STDOUT_FILENO, &bel, 1) < 0) {
        // Nothing to be done about a bell that cannot ring.
    }
}

}  // namespace

int open_terminal_console() {
    return terminal.open();
}

void close_terminal_console() {
    terminal.close();
}

}  // namespace platform
