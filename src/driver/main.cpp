// Sumwatch: records and checks the integrity of files.
#include "crcfile/companion_seal.h"
#include "dosfs/process_start.h"
#include "dosfs/standard_descriptors.h"
#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/startup.h"
#include "terminal/terminal_console.h"

// Chooses between the two ways to run: one command from the command line, or the full-screen menu.
// Each step may end the program with its own exit status, and the terminal is opened last, so none
// of the earlier exits has to close it.
int main(int argc, char** argv) {
    // Before anything is opened: no file of ours may become standard error.
    if (platform::open_closed_standard_descriptors() != 0) {
        platform::report_startup_error("sumwatch: /dev/null cannot be opened");
        return driver::exit_stopped;
    }
    const driver::command_line line = driver::read_command_line(argc, argv);
    if (line.mode == driver::command_line_mode::done) return line.status;
    // Declared before the key is loaded, so that it is in scope on every return from there on.
    const crcfile::seal_key_wiped_at_end key_wiped;
    if (const int status = driver::load_seal_key(line)) return status;
    if (line.mode == driver::command_line_mode::command) return driver::run_command(line);
    const char* args[] = {argv[0], line.data_file};
    const int count = line.data_file != nullptr ? 2 : 1;
    if (const int status = driver::check_command_line(count, args)) return status;
    if (platform::open_terminal_console() != 0) return driver::exit_no_terminal;
    const int status = driver::run(count, args);
    platform::close_terminal_console();
    return status;
}
