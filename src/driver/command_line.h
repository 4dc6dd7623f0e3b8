// Sumwatch for scripts and cron: one menu command run from the command line,
// without the terminal, its report on standard output as text or JSON Lines
// and its verdict in the exit status.
#pragma once

#include <array>

#include "driver/exit_status.h"

namespace driver {

// What the command line asks for.
enum class command_line_mode { full_screen, done, command };

struct command_line {
    command_line_mode mode = command_line_mode::full_screen;
    int status = 0;                   // the exit status when mode is done
    const char* data_file = nullptr;  // nullptr: the default
    int command = -1;                 // the row of the command table
    const char* name = nullptr;       // the name or mask it takes
    bool json = false;
    int wait_seconds = 60;               // the longest wait for the data file's lock
    bool host_paths = false;             // --paths host: text reports name host paths
    const char* config_file = nullptr;   // --config: the configuration to read
    bool system_log = false;             // --syslog: the findings to the system log too
    const char* key_file = nullptr;      // --key FILE (else SUMWATCH_KEY)
    const char* metrics_file = nullptr;  // --metrics FILE: the run's counts for monitoring
    // --update's names and masks, the arguments after it (none: the configuration's masks).
    std::array<const char*, 64> update_names{};
    int update_name_count = 0;
};

// Loads the seal's key named by --key or SUMWATCH_KEY, when one is: 0, or
// exit_usage after a line on standard error that says why (never what the
// file holds).
int load_seal_key(const command_line& line);

// Reads the arguments; help, version and usage errors are answered here
// (mode done, with the status).
command_line read_command_line(int argc, const char* const* argv);
// Runs the one command without the terminal; returns the exit status.
int run_command(const command_line& line);

}  // namespace driver
