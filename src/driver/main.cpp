// Sumwatch: records and checks the integrity of files.
#include "driver/startup.h"
#include "platform/terminal_console.h"

int main(int argc, char** argv) {
    if (const int status = driver::check_command_line(argc, argv)) return status;
    if (const int status = platform::open_terminal_console()) return status;
    const int status = driver::run(argc, argv);
    platform::close_terminal_console();
    return status;
}
