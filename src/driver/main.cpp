// Sumwatch: records and checks the integrity of files.
#include "driver/command_line.h"
#include "driver/startup.h"
#include "platform/terminal_console.h"

int main(int argc, char** argv) {
    const driver::command_line line = driver::read_command_line(argc, argv);
    if (line.mode == driver::command_line_mode::done) return line.status;
    if (line.mode == driver::command_line_mode::command) return driver::run_command(line);
    const char* args[] = {argv[0], line.data_file};
    const int count = line.data_file != nullptr ? 2 : 1;
    if (const int status = driver::check_command_line(count, args)) return status;
    if (const int status = platform::open_terminal_console()) return status;
    const int status = driver::run(count, args);
    platform::close_terminal_console();
    return status;
}
