// Runs the whole program on the headless console: the keys a user would
// type, every further key wait answered with Escape (which closes prompts and
// pauses and leaves the menu), the screen kept in memory.
//
//   sumwatch_headless_run DATA-FILE COMMAND [MASK]
//
// COMMAND is a menu letter (T, Q, M, N, V ...). Prints the presents and key
// waits it saw on standard error.
#include <cstdio>
#include <cstring>

#include "dosfs/standard_descriptors.h"
#include "driver/exit_status.h"
#include "driver/startup.h"
#include "terminal/headless_console.h"

int main(int argc, char** argv) {
    // As the program itself starts: no file of ours may become standard error.
    if (platform::open_closed_standard_descriptors() != 0) return driver::exit_stopped;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATA-FILE COMMAND [MASK]\n", argv[0]);
        return driver::exit_usage;
    }
    static platform::headless_console console;
    console.keep_snapshots(false);
    platform::install_console(console);
    console.script({' ', ' ', static_cast<unsigned char>(argv[2][0])});
    if (argc > 3) {
        for (const char* p = argv[3]; *p != '\0'; ++p)
            console.script_key(static_cast<unsigned char>(*p));
        console.script_key(13);
    }
    console.on_idle_wait([] { return 27; });
    const char* args[] = {"sumwatch", argv[1]};
    const int status = driver::run(2, args);
    std::fprintf(stderr, "presents %ld, waits %ld, polls %ld, bells %d\n", console.presents(),
                 console.waits(), console.polls(), console.bells());
    return status;
}
