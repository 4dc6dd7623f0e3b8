// The program's exit statuses, full-screen and from the command line.
#pragma once

namespace driver {

constexpr int exit_all_well = 0;
// A check found a failure (or S and --new found what they report); also a
// start without a terminal.
constexpr int exit_check_failed = 1;
constexpr int exit_no_terminal = 1;
constexpr int exit_usage = 2;
// The data file or another error stopped the run.
constexpr int exit_stopped = 3;
// A run ended by a signal, as the shell reports one.
constexpr int exit_after_signal(int signal_number) {
    return 128 + signal_number;
}

}  // namespace driver
