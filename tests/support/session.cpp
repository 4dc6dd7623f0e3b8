/*
 * Runs the program's screen and keyboard on a headless console and turns the cells of its text
 * buffer back into text. Creating a session resets the program's state and installs its console;
 * destroying it clears what would reach the next test, so sessions must not overlap. Boxes are
 * recognised by their corners and sides at the places where they are drawn, not by any record of
 * drawing them. The same readers serve the screen as it is now and the snapshots taken at key
 * waits.
 */
#include "support/session.h"

#include "batch/walk.h"
#include "batch/work_window.h"
#include "crcfile/data_file.h"
#include "dosfs/fault_injection.h"
#include "dosfs/own_executable.h"
#include "driver/startup.h"
#include "screen/boxes.h"
#include "terminal/cp437.h"
#include "terminal/keyboard.h"
#include "terminal/text_screen.h"

namespace test_support {
namespace {

// Code page 437 codes of the double-line box characters, compared with raw cells before any
// conversion to UTF-8.
constexpr std::uint8_t double_top_left = 0xC9, double_top_right = 0xBB, double_vertical = 0xBA,
                       double_bottom_left = 0xC8;

}  // namespace

std::uint8_t char_at(const cells& screen, int row, int col) {
    // Rows and columns count from 1, so row 2, column 3 is cell 82. The low byte of a cell is its
    // character, the high byte its attribute.
    return static_cast<std::uint8_t>(screen[(row - 1) * 80 + col - 1] & 0xFF);
}

std::uint8_t attribute_at(const cells& screen, int row, int col) {
    return static_cast<std::uint8_t>(screen[(row - 1) * 80 + col - 1] >> 8);
}

std::string row_text(const cells& screen, int row, int from, int to) {
    std::string bytes;
    for (int c = from; c <= to; ++c) bytes += static_cast<char>(char_at(screen, row, c));
    // Converted only once the columns are picked: a character may take several bytes in UTF-8, so
    // columns can't be counted there.
    return platform::cp437_to_utf8(bytes);
}

std::string screen_text(const cells& screen) {
    std::string out;
    for (int r = 1; r <= 25; ++r) out += row_text(screen, r) + "\n";
    return out;
}

std::string message_in(const cells& screen) {
    // A message box stands on row 10 and is centred by its width; a long
    // message takes the full width and wraps onto rows of 78.
    if (char_at(screen, 10, 1) == double_top_left && char_at(screen, 10, 80) == double_top_right) {
        std::string bytes;
        int r = 11;
        while (r <= 24 && char_at(screen, r, 1) == double_vertical) {
            for (int c = 2; c <= 79; ++c) bytes += static_cast<char>(char_at(screen, r, c));
            ++r;
        }
        // The side must run down to a bottom corner by row 24; otherwise this isn't a message box.
        if (r > 24 || char_at(screen, r, 1) != double_bottom_left) return "";
        while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
        return platform::cp437_to_utf8(bytes);
    }
    for (int col = 1; col <= 38; ++col) {
        if (char_at(screen, 10, col) != double_top_left) continue;
        // Centring rounds, so a left edge fits two widths: column 30 allows 18 or 19, with the
        // right edge at 47 or 48. The corners decide which it is.
        for (int width : {2 * (39 - col), 2 * (39 - col) + 1}) {
            const int right = col + width - 1;
            if (width < 3 || right > 80) continue;
            if (char_at(screen, 10, right) != double_top_right) continue;
            if (char_at(screen, 11, col) != double_vertical ||
                char_at(screen, 11, right) != double_vertical ||
                char_at(screen, 12, col) != double_bottom_left)
                continue;
            std::string bytes;
            for (int c = col + 1; c < right; ++c)
                bytes += static_cast<char>(char_at(screen, 11, c));
            // Blanks inside a narrow box are kept; only the full-width form above is trimmed,
            // where they fill up the last row.
            return platform::cp437_to_utf8(bytes);
        }
    }
    return "";
}

std::vector<std::string> work_lines(const cells& screen) {
    std::vector<std::string> lines;
    const int last_row = message_in(screen).empty() ? 23 : 9;
    for (int r = 2; r <= last_row; ++r) {
        std::string text = row_text(screen, r, 2, 79);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        lines.push_back(text);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// This box spans columns 10 to 69. From a left edge at 10, message_in tries only right edges 67
// and 68, so it doesn't take this box for a message.
std::vector<std::string> explanation_in(const cells& screen) {
    std::vector<std::string> lines;
    if (char_at(screen, 10, 10) != double_top_left || char_at(screen, 10, 69) != double_top_right)
        return lines;
    for (int r = 11; r <= 13; ++r) {
        std::string text = row_text(screen, r, 12, 68);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (!text.empty()) lines.push_back(text);
    }
    return lines;
}

session::session() {
    driver::reset_all();
    platform::install_console(console);
    platform::set_own_executable(SUMWATCH_BINARY);
}

session::~session() {
    platform::clear_faults();
    platform::discard_queued_keys();
    // The headless console goes with the session: nothing may present to it.
    platform::install_stand_in_console();
}

void session::prepare_program_screen() {
    screen::init_screen();
    screen::set_colour_scheme(15, 1, 14, 15);
}

void session::type(const std::string& text, std::initializer_list<int> after) {
    // Where char is signed, a byte above 127 would otherwise become a negative key.
    for (char c : text) console.script_key(static_cast<unsigned char>(c));
    for (int k : after) console.script_key(k);
}

cells session::screen() const {
    cells out;
    // Monochrome and colour modes keep their text in different segments, so the mode is asked at
    // each call.
    const bool mono = platform::read_video_config().mode == platform::video_mode_monochrome;
    const platform::cell* buffer =
        platform::video_memory(mono ? platform::monochrome_segment : platform::colour_segment);
    // A copy, which later output to the screen leaves unchanged.
    std::copy_n(buffer, out.size(), out.begin());
    return out;
}

std::string session::row(int r, int from, int to) const {
    return row_text(screen(), r, from, to);
}

// A box that stays up over two key waits is listed twice; one that was never up at a key wait is
// not listed.
std::vector<std::string> session::messages() const {
    std::vector<std::string> out;
    for (const auto& wait : console.snapshots()) {
        std::string text = message_in(wait.cells);
        if (!text.empty()) out.push_back(text);
    }
    return out;
}

}  // namespace test_support
