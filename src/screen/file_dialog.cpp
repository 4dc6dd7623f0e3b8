/*
 * Asks for a complete path, either from an active report sink or through a framed one-line dialog,
 * and applies the same checks to both. The dialog saves the screen under it, draws the box and
 * title, and hands the entry to edit_line, which feeds key codes to an editor working directly in
 * the caller's buffer. checked_entry then upper-cases the text and turns the first absent part
 * into a message and a negative result.
 */
#include "screen/file_dialog.h"

#include <array>
#include <cstring>

#include "dosfs/split_path.h"
#include "report/messages.h"
#include "screen/boxes.h"
#include "screen/message.h"
#include "terminal/keyboard.h"
#include "terminal/text_screen.h"

namespace screen {
namespace {

constexpr const char* dialog_title = " Enter A File Mask ";

void write_text_at(int row, int col, const char* buffer, bool trailing_space) {
    platform::go_to(col, row);
    platform::write_text(buffer);
    if (trailing_space) platform::write_text(" ");
}

// The cursor stays between 0 and max_length and does not pass the terminating zero, so text needs
// max_length + 1 bytes. It may stand on the zero, where typing appends.
struct editor {
    int row, col, max_length;
    char* text;
    int cursor;
    bool insert = true;

    int length() const { return static_cast<int>(std::strlen(text)); }

    void remove_at(int at) {
        const int n = length();
        if (at >= n) return;
        // The n - at bytes take the terminating zero along: deleting at 1 in ABCD moves C, D and
        // the zero.
        std::memmove(text + at, text + at + 1, n - at);
    }

    void home() { cursor = 0; }
    void left() {
        if (cursor > 0) --cursor;
    }
    void right() {
        if (cursor < length() && cursor < max_length) ++cursor;
    }
    void end() { cursor = length(); }
    void toggle_insert() { insert = !insert; }
    void delete_under_cursor() {
        if (cursor >= length()) return;
        remove_at(cursor);
        write_text_at(row, col, text, true);
    }
    void backspace() {
        if (cursor == 0) return;
        --cursor;
        remove_at(cursor);
        write_text_at(row, col, text, true);
    }
    void type(std::uint8_t code) {
        if (cursor >= max_length) return;
        if (insert) {
            const int n = length();
            const int keep = std::min(n, max_length - 1);  // a full text pushes its last out
            // With max_length 5, typing X at cursor 1 in ABCDE makes keep 4: B, C and D move
            // right, the zero goes to index 5, and X replaces index 1, giving AXBCD.
            std::memmove(text + cursor + 1, text + cursor, keep - cursor);
            text[keep + 1 > max_length ? max_length : keep + 1] = '\0';
        }
        const bool at_end = text[cursor] == '\0';
        text[cursor] = static_cast<char>(code);
        if (at_end) text[cursor + 1] = '\0';
        ++cursor;
        write_text_at(row, col, text, false);
    }
};

// What each extended key does in the editor.
constexpr struct {
    std::uint8_t scan_code;
    void (editor::*action)();
} extended_keys[] = {
    {platform::scan::home, &editor::home},
    {platform::scan::left, &editor::left},
    {platform::scan::right, &editor::right},
    {platform::scan::end, &editor::end},
    {platform::scan::insert, &editor::toggle_insert},
    {platform::scan::del, &editor::delete_under_cursor},
};

// missing returns the length of a part, so 0 means that the part is absent. The order matters:
// with neither drive nor extension the result is -2, from the drive check.
constexpr struct {
    int (*missing)(const platform::path_lengths&);
    const char* message;
    std::int16_t result;
} entry_checks[] = {
    {[](const platform::path_lengths& p) { return p.drive_length; }, "%s No drive was specified.",
     -2},
    {[](const platform::path_lengths& p) { return p.directory_length; },
     "%s No directory was specified.", -2},
    {[](const platform::path_lengths& p) { return p.name_length; },
     "%s No file name was specified.", -3},
    {[](const platform::path_lengths& p) { return p.extension_length; },
     "%s No extension was specified.", -4},
};

// Upper-cases what was entered and checks that every part of a path is
// there: 0, or the result of the first check that fails, after its message.
std::int16_t checked_entry(std::int16_t edited, char* entry) {
    for (char* p = entry; *p != '\0'; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    if (edited != 0) return edited;
    const platform::path_lengths parts = platform::split_path(entry);
    for (const auto& check : entry_checks) {
        if (check.missing(parts) != 0) continue;
        report::show_problem(report::problem_kind::usage, check.message, entry);
        return check.result;
    }
    return 0;
}

}  // namespace

std::int16_t edit_line(int row, int col, int max_length, char* buffer) {
    editor e{row, col, max_length, buffer, 0};
    e.cursor = std::min(e.length(), max_length);
    // Cuts off text beyond max_length and zeroes the rest, up to and including buffer[max_length].
    std::memset(buffer + e.cursor, 0, max_length - e.cursor + 1);
    discard_waiting_keys();
    write_text_at(row, col, buffer, false);
    bool extended = false;
    for (;;) {
        platform::go_to(col + e.cursor, row);
        const std::uint8_t code = platform::read_key_code();
        // An extended key comes as a 0 and then its scan code. The flag carries over to the next
        // read, so that a scan code is not taken for a character, Enter or Escape.
        if (extended) {
            extended = false;
            for (const auto& k : extended_keys)
                if (k.scan_code == code) (e.*k.action)();
            continue;
        }
        switch (code) {
            case 27:
                return -1;
            case 13:
                return 0;
            case 0:
                extended = true;
                break;
            case 8:
                e.backspace();
                break;
            default:
                if (code >= 32) e.type(code);
                break;
        }
    }
}

std::int16_t prompt_file_name(char* entry, int capacity) {
    if (report::report_sink* sink = report::active_report_sink()) {
        // Without a screen, the name comes from the front end, checked alike.
        std::memset(entry, 0, static_cast<std::size_t>(capacity));
        if (!sink->entry(entry, capacity)) return -1;
        return checked_entry(0, entry);
    }
    const box_spec box{.row = 10,
                       .col = 7,
                       .height = 3,
                       .width = 67,
                       .inside_text = role_highlight,
                       .inside_back = role_back,
                       .frame_text = role_frame,
                       .frame_back = role_back,
                       .style = frame_double,
                       .save_buffer = nullptr};
    const kept_area kept(box);
    draw_box(box);
    // draw_box left the inner window current; the title goes on the frame's top row, which lies
    // outside it.
    set_outer_window(box);
    // The title has 19 characters, so it starts at column (67 - 19) / 2 + 1 = 25, with 24 frame
    // cells on either side.
    platform::go_to((67 - static_cast<int>(std::strlen(dialog_title))) / 2 + 1, 1);
    platform::set_text_colour(mapped_colour(scheme_frame));
    platform::set_background_colour(mapped_colour(scheme_back));
    platform::write_text(dialog_title);
    set_inner_window(box);
    platform::go_to(1, 1);
    platform::set_text_colour(mapped_colour(scheme_highlight));
    platform::set_background_colour(mapped_colour(scheme_back));
    std::memset(entry, 0, entry_capacity);
    // The checks run while kept is alive, so a problem message appears with the dialog still on
    // the screen.
    const std::int16_t result = checked_entry(edit_line(1, 1, entry_capacity - 1, entry), entry);
    return result;
}

}  // namespace screen
