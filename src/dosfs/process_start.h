// What the program does on the host before the screen is taken over: its
// start-up errors, and the end signals of a run without the terminal.
#pragma once

namespace platform {

// One line on standard error, before the screen is taken over.
void report_startup_error(const char* text);
// Installs the handlers that turn SIGTERM, SIGHUP, SIGINT and SIGQUIT into
// a request to end the run, for a run without the terminal.
void request_termination_on_signals();

}  // namespace platform
