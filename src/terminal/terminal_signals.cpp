/*
 * Turns signals into flags or calls that the rest of the program acts on. The resize and reload
 * handlers only set a flag, which ordinary code polls later; the ending signals go straight to
 * request_termination. The crash handler alone does its work at once, through the restore function
 * stored beforehand.
 */
#include "terminal/terminal_signals.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

#include "terminal/keyboard.h"

namespace platform {
namespace {

volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t reload_asked = 0;
void (*restore_terminal)() = nullptr;

void on_resize_signal(int) {
    resized = 1;
}

void on_reload_signal(int) {
    reload_asked = 1;
}

void on_end_signal(int sig) {
    request_termination(sig);
}

void restore_on_crash(int sig) {
    if (restore_terminal != nullptr) restore_terminal();
    // The default action must be back before the raise, or the signal would come to this handler
    // again instead of ending the process.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void watch_window_size() {
    std::signal(SIGWINCH, on_resize_signal);
}

bool window_size_changed() {
    if (resized == 0) return false;
    // Cleared before the caller measures the window, so a resize during that work is reported by
    // the next call.
    resized = 0;
    return true;
}

window_extent window_size() {
    struct winsize size;
    // A zero in either dimension counts as unknown: 0 rows by 80 columns gives 0, 0.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        return {.rows = size.ws_row, .cols = size.ws_col};
    return {};
}

void request_termination_on_signals() {
    // These end the run at the next file or key wait, never inside an operation.
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) std::signal(sig, on_end_signal);
}

void take_reload_signal() {
    // The last handler installed wins, so this must come after request_termination_on_signals,
    // which also claims SIGHUP.
    std::signal(SIGHUP, on_reload_signal);
}

bool reload_requested() {
    return reload_asked != 0;
}

void clear_reload_request() {
    reload_asked = 0;
}

void take_ending_signals(void (*restore)()) {
    // Stored before the handlers go in, so a crash during the installation already finds it.
    restore_terminal = restore;
    request_termination_on_signals();
    // Every other signal that ends a process puts the terminal back first.
    for (int sig :
         {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGUSR1, SIGUSR2, SIGPIPE,
          SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT})
        std::signal(sig, restore_on_crash);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) std::signal(sig, restore_on_crash);
}

}  // namespace platform
