// A headless run of the program's screen and keyboard, reset for each test,
// with helpers that read the 80 x 25 cells as the user sees them.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "terminal/console.h"
#include "terminal/headless_console.h"

namespace test_support {

using cells = std::array<platform::cell, platform::screen_cells>;

// The expected texts of a test as strings.
inline std::vector<std::string> strings(std::initializer_list<const char*> list) {
    return std::vector<std::string>(list.begin(), list.end());
}

// UTF-8 text of screen row `row` (1-25), columns `from` to `to` (1-80).
std::string row_text(const cells& screen, int row, int from = 1, int to = 80);
std::uint8_t attribute_at(const cells& screen, int row, int col);
std::uint8_t char_at(const cells& screen, int row, int col);
// Every row, one line each.
std::string screen_text(const cells& screen);

// The lines of the batch commands' work window (rows 2-23, columns 2-79),
// trimmed, without the empty rows at the end. A message box over the window
// hides its rows from 9 on, so only the rows above it count then.
std::vector<std::string> work_lines(const cells& screen);

// The text of the message box on a screen, or "" when none is shown.
std::string message_in(const cells& screen);
// The lines of the file error explanation box, or none.
std::vector<std::string> explanation_in(const cells& screen);

class session {
  public:
    session();
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // The colours and backdrop the program has once its title screen is shown.
    void prepare_program_screen();

    void keys(std::initializer_list<int> keys) { console.script(keys); }
    void key(int k) { console.script_key(k); }
    // Types a text, one key per character, then the keys after it.
    void type(const std::string& text, std::initializer_list<int> after = {});
    void type_ahead(std::initializer_list<int> keys) { console.type_ahead(keys); }

    // The screen now (what the text buffer holds).
    cells screen() const;
    std::string row(int r, int from = 1, int to = 80) const;
    // Every message box shown at a key wait, in order.
    std::vector<std::string> messages() const;
    const std::vector<platform::screen_snapshot>& waits() const { return console.snapshots(); }
    int bells() const { return console.bells(); }

    platform::headless_console console;
};

}  // namespace test_support
