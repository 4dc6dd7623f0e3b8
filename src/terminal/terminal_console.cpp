#include "terminal/terminal_console.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "terminal/console.h"
#include "terminal/keyboard.h"
#include "terminal/terminal_display.h"
#include "terminal/terminal_input.h"
#include "terminal/terminal_signals.h"

namespace platform {
namespace {

// The terminal as the program's console: the display shows the cells, the
// input reads the keys, and a change of the window's size reaches both.
class terminal_console final : public console {
  public:
    int open();
    void close();
    void present(const cell* cells, int cursor_row, int cursor_col, bool monochrome) override;
    void fetch_keys(bool wait) override;
    void bell() override { display_bell(); }
    bool monochrome_monitor() const override { return display_monochrome(); }
    void drain_input() override;

  private:
    void check_resize();
    void fit(int rows, int cols);

    terminal_input input_;
};

terminal_console terminal;

int terminal_console::open() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("sumwatch: standard input and output must be a terminal\n", stderr);
        return 1;
    }
    // The screen is drawn in the locale's own character set, whatever it is.
    std::setlocale(LC_ALL, "");
    if (check_terminal_type() != 0) return 1;
    input_.open();
    watch_window_size();
    if (open_display() != 0) return 1;
    input_.mark_pastes(true);
    choose_colours();
    take_ending_signals([] { terminal.close(); });
    std::atexit([] { terminal.close(); });
    install_console(*this);
    if (!display_fits()) fit(0, 0);
    return 0;
}

void terminal_console::close() {
    if (!display_open()) return;
    close_display();
    input_.mark_pastes(false);
}

void terminal_console::present(const cell* cells, int cursor_row, int cursor_col, bool monochrome) {
    if (!display_open()) return;
    present_cells(cells, cursor_row, cursor_col, monochrome);
}

void terminal_console::fit(int rows, int cols) {
    fit_display(rows, cols);
    // Keys typed while the screen cannot be seen would act on it unseen.
    input_.set_unseen(display_too_small());
}

void terminal_console::check_resize() {
    if (!window_size_changed()) return;
    const window_extent size = window_size();
    fit(size.rows, size.cols);
}

void terminal_console::fetch_keys(bool wait) {
    if (!display_open()) {
        push_key_code(27);
        return;
    }
    input_.fetch(wait, [] { terminal.check_resize(); });
}

void terminal_console::drain_input() {
    if (!display_open()) return;
    input_.drain();
}

}  // namespace

int open_terminal_console() {
    return terminal.open();
}

void close_terminal_console() {
    terminal.close();
}

}  // namespace platform
