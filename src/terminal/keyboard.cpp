#include "terminal/keyboard.h"

#include <array>
#include <atomic>
#include <csignal>

#include "terminal/console.h"
#include "terminal/text_screen.h"

namespace platform {
namespace {

// Large enough for any burst a terminal delivers between two reads; codes
// beyond it are dropped as a full keyboard buffer drops them.
std::array<std::uint8_t, 512> queue;
std::size_t head = 0, count = 0;

// Set from a signal handler and read by the workers too: lock-free, so it is
// safe in a handler and between threads.
std::atomic<int> pending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
termination_handler on_termination = nullptr;

constexpr std::uint8_t escape_code = 27;

void end_run_if_requested() {
    const int sig = pending_signal;
    if (sig != 0 && on_termination != nullptr) on_termination(sig);
}

}  // namespace

void push_key_code(std::uint8_t code) {
    if (count == queue.size()) return;
    queue[(head + count) % queue.size()] = code;
    ++count;
}

void push_extended_key(std::uint8_t scan_code) {
    if (count + 2 > queue.size()) return;
    push_key_code(0);
    push_key_code(scan_code);
}

void discard_queued_keys() {
    head = count = 0;
}

void discard_typed_keys() {
    do {
        discard_queued_keys();
        active_console().drain_input();
    } while (count > 0);
}

bool take_queued_escape() {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t code = queue[(head + i) % queue.size()];
        if (code == 0) {
            ++i;  // an extended key: its scan code is no Escape
            continue;
        }
        if (code != escape_code) continue;
        head = (head + i + 1) % queue.size();
        count -= i + 1;
        return true;
    }
    return false;
}

bool key_waiting() {
    present_if_due();
    if (count == 0) active_console().fetch_keys(false);
    return count > 0;
}

void keep_responsive() {
    present_if_due();
    active_console().fetch_keys(false);
}

namespace {
key_wait_hook before_key_wait = nullptr;
}

void set_key_wait_hook(key_wait_hook hook) {
    before_key_wait = hook;
}

std::uint8_t read_key_code() {
    if (before_key_wait != nullptr) before_key_wait();
    present_now();
    while (count == 0) {
        end_run_if_requested();
        active_console().fetch_keys(true);
    }
    const std::uint8_t code = queue[head];
    head = (head + 1) % queue.size();
    --count;
    return code;
}

void request_termination(int signal_number) {
    pending_signal = signal_number;
}
int termination_requested() {
    return pending_signal;
}
void set_termination_handler(termination_handler handler) {
    on_termination = handler;
}

void reset_keyboard() {
    discard_queued_keys();
    pending_signal = 0;
    on_termination = nullptr;
    before_key_wait = nullptr;
}

}  // namespace platform
