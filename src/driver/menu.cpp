/*
 * Holds the main menu's commands and draws a menu with a bar the user moves to choose a line. The
 * table pairs each line of text with the function for it, and the list of texts is derived from
 * it, so an index returned by main_menu is also the row in the table. menu_select does the work
 * for any list of items and knows nothing of the commands; it gives back an index and calls
 * nothing. The exit row has nullptr as its function, so a caller must test for that before
 * calling.
 */
#include "driver/menu.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "batch/add_many.h"
#include "batch/test_all.h"
#include "batch/view_list.h"
#include "driver/single_file.h"
#include "screen/boxes.h"
#include "screen/help.h"
#include "screen/keys.h"
#include "screen/message.h"
#include "terminal/text_screen.h"

namespace driver {

const char* const main_menu_title = " Sumwatch Menu ";

// Each line is padded to 51 characters, so the bar is as wide on every line.
const std::array<menu_command, 13> main_menu_commands = {{
    {"A - Add a single file to the crc file.             ", add_single_file},
    {"M - Add Multiple files & recurse subdirectories.   ", batch::add_files_recursive},
    {"N - Add multiple files from a single directory.    ", batch::add_files_in_directory},
    {"F - File Check.  Do a CRC check on a single file.  ", check_single_file},
    {"T - Test Files.  Run a CRC check on all files.     ",
     [](batch::program_state& program) { batch::test_all_files(program); }},
    {"Q - Quick Check.  Run quick CRC check on all files.",
     [](batch::program_state& program) { batch::quick_check_all_files(program); }},
    {"L - Login to a different CRC file.                 ",
     [](batch::program_state& program) { login_crc_file(program); }},
    {"D - Delete a file record from the crc file.        ", delete_file_record},
    {"S - Search for a file name in the crc file.        ", search_file_record},
    {"C - Compute and Display a CRC for a file.          ", compute_and_display},
    {"H - Help about Sumwatch.                           ",
     [](batch::program_state&) { screen::show_help(); }},
    {"V - View file list from CRC file.                  ",
     [](batch::program_state& program) { batch::view_file_list(program); }},
    {"X - Exit                                           ", nullptr},
}};

// One place longer than the table: the empty string in the last place tells menu_select where the
// list ends. It is built from main_menu_commands and must stay below it, and a command added there
// needs one more place here.
const std::array<const char*, 14> main_menu_items = [] {
    std::array<const char*, 14> items{};
    for (std::size_t i = 0; i < main_menu_commands.size(); ++i)
        items[i] = main_menu_commands[i].line;
    items.back() = "";
    return items;
}();

namespace {

enum class menu_move { next, previous, first, last };

// What each key that moves the bar does.
constexpr struct {
    screen::key_value key;
    menu_move move;
} menu_keys[] = {
    {screen::key_down, menu_move::next},       {screen::key_tab, menu_move::next},
    {screen::key_up, menu_move::previous},     {screen::key_shift_tab, menu_move::previous},
    {screen::key_home, menu_move::first},      {screen::key_pgup, menu_move::first},
    {screen::key_ctrl_pgup, menu_move::first}, {screen::key_end, menu_move::last},
    {screen::key_pgdn, menu_move::last},       {screen::key_ctrl_pgdn, menu_move::last},
};

// The bar is the same line with its two colours swapped, so moving it means writing the old line
// unmarked and the new one marked. Positions count from 1 within the inner window, hence index +
// 1.
void write_item(const char* const* items, int index, bool marked) {
    using screen::mapped_colour;
    const std::int16_t back = mapped_colour(screen::scheme_back);
    const std::int16_t highlight = mapped_colour(screen::scheme_highlight);
    platform::set_text_colour(marked ? back : highlight);
    platform::set_background_colour(marked ? highlight : back);
    platform::go_to(1, index + 1);
    platform::write_text(items[index]);
}

// Letters match in either case, so both a and A choose the line that starts with A. Characters
// from 128 up must match exactly.
bool same_key(int item_key, int typed) {
    if (item_key == typed) return true;
    const bool letter = std::isalpha(static_cast<unsigned char>(typed)) && typed < 128;
    return letter && std::toupper(item_key) == std::toupper(typed);
}

}  // namespace

// Returns the index of the chosen item, or -1 after Escape. The items must end with an empty
// string, which is the only thing that stops the count.
std::int16_t menu_select(const char* const* items, const char* title) {
    using namespace screen;
    int n = 0;
    int w = static_cast<int>(std::strlen(title));
    while (items[n][0] != '\0') {
        w = std::max(w, static_cast<int>(std::strlen(items[n])));
        ++n;
    }
    // Centres the box around the text, with 2 added each way for the frame. The main menu's 13
    // lines of 51 characters give row 5, column 14, height 15 and width 53.
    const box_spec box{.row = static_cast<std::int16_t>(11 - n / 2),
                       .col = static_cast<std::int16_t>(39 - w / 2),
                       .height = static_cast<std::int16_t>(n + 2),
                       .width = static_cast<std::int16_t>(w + 2),
                       .inside_text = role_highlight,
                       .inside_back = role_back,
                       .frame_text = role_frame,
                       .frame_back = role_back,
                       .style = frame_double,
                       .save_buffer = nullptr};
    // The whole screen's room, however many lines the menu has.
    const kept_area kept(box);
    draw_box(box);
    set_outer_window(box);
    // Centres the title on the top line of the frame, which is reachable only while the outer
    // window is set. For the 15 characters of the main menu's title this is (51 - 15) / 2 + 1 =
    // column 19.
    platform::go_to((w - static_cast<int>(std::strlen(title))) / 2 + 1, 1);
    platform::set_text_colour(mapped_colour(scheme_frame));
    platform::set_background_colour(mapped_colour(scheme_back));
    platform::write_text(title);
    set_inner_window(box);
    platform::go_to(1, 1);
    for (int k = 0; k < n; ++k) write_item(items, k, false);
    // Keys typed before the menu was drawn must not choose a line in it.
    discard_waiting_keys();
    int current = 0;
    std::int16_t result = -1;
    bool taken = false;
    while (!taken) {
        write_item(items, current, true);
        const key_value key = wait_key(1);
        if (key == key_escape) break;
        if (key == key_enter) {
            result = static_cast<std::int16_t>(current);
            break;
        }
        for (const auto& k : menu_keys) {
            if (k.key != key) continue;
            write_item(items, current, false);
            switch (k.move) {
                case menu_move::next:
                    // The bar stops at both ends of the list and does not wrap round.
                    current = std::min(current + 1, n - 1);
                    break;
                case menu_move::previous:
                    current = std::max(current - 1, 0);
                    break;
                case menu_move::first:
                    current = 0;
                    break;
                case menu_move::last:
                    current = n - 1;
                    break;
            }
        }
        // A typed character chooses at once, without Enter, by the first character of a line.
        // Where two lines begin alike, the upper one wins. With no match the bar is drawn again at
        // its old place by the next turn of the loop.
        if (key >= 32 && key <= 255) {
            write_item(items, current, false);
            for (int k = 0; k < n; ++k) {
                if (same_key(static_cast<unsigned char>(items[k][0]), key)) {
                    current = k;
                    result = static_cast<std::int16_t>(k);
                    taken = true;
                    break;
                }
            }
        }
    }
    discard_waiting_keys();
    return result;
}

// menu_select changes the colours and the window, so the text state is saved around it and the
// caller finds its own again.
std::int16_t main_menu() {
    screen::text_state saved;
    screen::save_text_state(saved);
    const std::int16_t result = menu_select(main_menu_items.data(), main_menu_title);
    screen::restore_text_state(saved);
    return result;
}

}  // namespace driver
