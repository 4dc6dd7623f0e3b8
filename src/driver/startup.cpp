/*
 * Drives one interactive run from first screen to last. It saves the terminal's colours, installs
 * the signal and wait hooks, sets up the screen, checks the program file and shows the title, then
 * loops between the menu and the chosen command until an exit is picked. All commands share one
 * program state that lives as long as the run. The normal end and the end on a signal go through
 * the same shut-down, which needs the colours saved at the start.
 */
#include "driver/startup.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "batch/add_many.h"
#include "batch/test_all.h"
#include "batch/view_list.h"
#include "batch/work_window.h"
#include "crcfile/data_file.h"
#include "crcfile/default_data_file.h"
#include "dosfs/data_file_lock.h"
#include "dosfs/name_limits.h"
#include "dosfs/process_start.h"
#include "dosfs/reset.h"
#include "driver/exit_status.h"
#include "driver/menu.h"
#include "driver/self_check.h"
#include "driver/single_file.h"
#include "report/messages.h"
#include "screen/boxes.h"
#include "screen/file_waits.h"
#include "screen/help.h"
#include "screen/message.h"
#include "sumwatch_version.h"
#include "terminal/keyboard.h"
#include "terminal/text_screen.h"

namespace driver {

std::int16_t saved_text_colour = 0;
std::int16_t saved_background_colour = 0;

// A blank line is a single space: the table ends at the first empty string.
const std::array<const char*, 22> title_lines = {
    ("                           Sumwatch " SUMWATCH_VERSION),
    " ",
    "              Guards your files by their checksums.",
    " ",
    "  While your files are known to be clean, Sumwatch records each chosen",
    "  file's date and time, size and three checksums in a CRC data file.",
    "  Later it measures the files again and shows every field that changed:",
    "  an infected program, a damaged copy or an edit nobody noticed.",
    " ",
    "  Start it as   sumwatch [CRC-data-file]   in a terminal of 80 x 25 or",
    "  more; without a name it uses \\CRC.DAT on the current drive.  Drive C:",
    "  is / unless SUMWATCH_DRIVE_C names another directory.",
    " ",
    "  In the menu, type a command's letter or move the bar and press Enter.",
    "  H shows the help; Escape or X ends the program.",
    " ",
    ("                      Version " SUMWATCH_VERSION " for Linux terminals"),
    "",
};

namespace {

// The window is widened to the whole screen before clearing, because a command may have left a
// smaller one set. The saved colours are set first so that the cleared screen has them.
void shut_down() {
    platform::set_background_colour(saved_background_colour);
    platform::set_text_colour(saved_text_colour);
    platform::set_window(1, 1, platform::screen_cols, platform::screen_rows);
    platform::clear_window();
    platform::present_now();
}

// SIGTERM or SIGHUP: the run ends at the key wait it was in, with the screen
// put back as at a normal end.
void end_on_signal(int signal_number) {
    shut_down();
    // exit does not return to run, so locals of run such as the program state are not destroyed on
    // this path.
    std::exit(exit_after_signal(signal_number));
}

// Only the first argument is looked at; further ones have no effect here. The message prints the
// path from the program state, so it shows what the name became.
void choose_crc_data_file(batch::program_state& program, int argc, const char* const* argv) {
    if (argc > 1) {
        batch::use_data_file_name(program, argv[1]);
        report::show_message("Using CRC file: %s", program.crc_data_path.data());
    } else {
        batch::use_data_file_name(program, crcfile::default_crc_data_path);
        report::show_message("Using default CRC file: %s", program.crc_data_path.data());
    }
}

}  // namespace

// run does not call this itself, so it must be called first for an overlong name to be turned away
// before the screen is touched.
int check_command_line(int argc, const char* const* argv) {
    // A name of exactly longest_data_file_name characters is accepted.
    if (argc > 1 && std::strlen(argv[1]) > platform::longest_data_file_name) {
        std::array<char, 80> text;
        std::snprintf(text.data(), text.size(),
                      "sumwatch: the CRC data file name is longer than %d characters",
                      platform::longest_data_file_name);
        platform::report_startup_error(text.data());
        return exit_usage;
    }
    return 0;
}

// New program-wide state in a module needs its reset called from here, or it will leak from one
// test into the next.
void reset_all() {
    platform::reset_text_services();
    platform::reset_keyboard();
    platform::reset_platform();
    screen::install_file_wait_hooks();
    screen::reset_screen_layer();
    crcfile::reset_data_file_state();
    batch::reset_batch_state();
    saved_text_colour = 0;
    saved_background_colour = 0;
}

int show_title_screen() {
    using namespace screen;
    const box_spec box{.row = 1,
                       .col = 2,
                       .height = 23,
                       .width = 78,
                       .inside_text = role_highlight,
                       .inside_back = role_back,
                       .frame_text = role_frame,
                       .frame_back = role_back,
                       .style = frame_double,
                       .save_buffer = nullptr};
    const kept_area kept(box);
    set_colour_scheme(15, 1, 14, 15);
    draw_box(box);
    // Stops at the 18th entry, the empty string. The entries after it are null pointers, so the
    // empty string must stay in the table; the bound of 21 is the box height of 23 less its two
    // frame rows.
    for (int k = 1; k <= 21 && title_lines[k - 1][0] != '\0'; ++k) {
        platform::go_to(1, k);
        platform::write_text(title_lines[k - 1]);
    }
    report::ring_bell();
    press_any_key();
    return 0;
}

int run(int argc, const char* const* argv) {
    using namespace screen;
    // Both colours are read before the handler is installed and before the run sets its own.
    // Otherwise shut_down would restore zeros or the program's colours.
    saved_background_colour = static_cast<std::int16_t>(platform::background_colour() & 0xFFFF);
    saved_text_colour = static_cast<std::int16_t>(platform::text_colour());
    platform::set_termination_handler(end_on_signal);
    platform::set_lock_wait_notice(crcfile::show_lock_wait);
    install_file_wait_hooks();
    init_screen();
    platform::set_text_colour(7);
    platform::set_background_colour(0);
    platform::clear_window();
    set_colour_scheme(15, 0, 15, 0);
    const box_spec backdrop{.row = 1,
                            .col = 1,
                            .height = 25,
                            .width = 80,
                            .inside_text = role_text,
                            .inside_back = role_back,
                            .frame_text = role_text,
                            .frame_back = role_back,
                            .style = frame_blank,
                            .save_buffer = nullptr};
    draw_box(backdrop);
    // Comes after the screen is set up because a bad verdict is shown in a message box. The
    // verdict is not returned, so the run continues either way.
    verify_own_executable();
    show_title_screen();
    // The program's state, which each command is handed.
    batch::program_state program;
    choose_crc_data_file(program, argc, argv);
    for (;;) {
        const std::int16_t index = main_menu();
        // An index outside the table ends the loop just as the Exit entry does, so both ways reach
        // shut_down.
        if (index < 0 || index >= static_cast<int>(main_menu_commands.size())) break;
        const menu_command& chosen = main_menu_commands[index];
        if (chosen.run == nullptr) break;  // Exit
        chosen.run(program);
    }
    shut_down();
    // Removed only after the screen is restored, so a signal that arrives during shut_down is
    // still handled.
    platform::set_termination_handler(nullptr);
    platform::set_lock_wait_notice(nullptr);
    return 0;
}

}  // namespace driver
