// The signals a terminal back end takes: a change of the window's size, the
// requests to end the run (which a run without the terminal takes too), and
// every other signal that would end the process with the terminal left raw. No display library is
// involved, so every back end takes them the same way.
#pragma once

namespace platform {

// From now on a change of the window's size is noted here. Called before the
// display library starts, which then leaves the signal alone: the terminal is
// read by us, not by it.
void watch_window_size();
// Whether the window's size has changed since the last call.
bool window_size_changed();

struct window_extent {
    int rows = 0;  // 0, 0: the terminal does not say
    int cols = 0;
};
// The window's size as the terminal tells it.
window_extent window_size();

// The one place the end signals are installed: SIGTERM, SIGHUP, SIGINT and
// SIGQUIT become a request to end the run (request_termination). A run
// without the terminal (the command line) calls it alone; the terminal back
// ends through take_ending_signals.
void request_termination_on_signals();
// The end signals as above; every other signal that ends a process calls
// `restore` first and then ends it as it would have.
void take_ending_signals(void (*restore)());

// From now on SIGHUP asks a long-running watch to read its configuration
// again instead of ending it.
void take_reload_signal();
// Whether SIGHUP came since the last clear_reload_request.
bool reload_requested();
void clear_reload_request();

}  // namespace platform
