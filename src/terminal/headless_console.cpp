/*
 * Plays both user and screen for a program run without a terminal. Presented cells are copied into
 * memory, and snapshots are taken from that copy. Non-blocking fetches release keys by poll
 * number, while blocking ones take the next scripted key, then ask the supplier, then fall back to
 * Escape.
 */
#include "terminal/headless_console.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "terminal/keyboard.h"

namespace platform {

void headless_console::deliver(int key) {
    if (key >= 256) {
        push_extended_key(static_cast<std::uint8_t>(key - 256));
    } else {
        push_key_code(static_cast<std::uint8_t>(key));
    }
}

void headless_console::script(std::initializer_list<int> keys) {
    for (int key : keys) scripted_.push_back(key);
}

void headless_console::script_key(int key) {
    scripted_.push_back(key);
}

// Bypasses the script: the keys are queued now, without a wait or snapshot.
void headless_console::type_ahead(std::initializer_list<int> keys) {
    for (int key : keys) deliver(key);
}

void headless_console::press_at_poll(long poll_number, int key) {
    poll_keys_.emplace_back(poll_number, key);
}

void headless_console::present(const cell* cells, int cursor_row, int cursor_col, bool monochrome) {
    std::copy_n(cells, screen_cells, last_.begin());
    cursor_row_ = cursor_row;
    cursor_col_ = cursor_col;
    last_monochrome_ = monochrome;
    ++presents_;
}

void headless_console::bell() {
    // Counted first, so a bell's snapshot includes that bell.
    ++bells_;
    if (keep_snapshots_) bell_snapshots_.push_back({last_, cursor_row_, cursor_col_, bells_});
}

void headless_console::fetch_keys(bool wait) {
    if (!wait) {
        ++polls_;
        // Runs before due keys are picked, so a key the hook adds for this poll still arrives in
        // it.
        if (poll_hook_) poll_hook_(polls_);
        auto due = [this](const std::pair<long, int>& k) { return k.first <= polls_; };
        for (const auto& k : poll_keys_)
            if (due(k)) deliver(k.second);
        poll_keys_.erase(std::remove_if(poll_keys_.begin(), poll_keys_.end(), due),
                         poll_keys_.end());
        return;
    }
    ++waits_;
    if (keep_snapshots_) snapshots_.push_back({last_, cursor_row_, cursor_col_, bells_});
    if (!scripted_.empty()) {
        // One key per wait, so each prompt gets its own snapshot.
        deliver(scripted_.front());
        scripted_.pop_front();
        idle_waits_ = 0;
        return;
    }
    if (idle_supplier_) {
        deliver(idle_supplier_());
        return;
    }
    // Waits 1 to 1000 get Escape and the next aborts; a scripted key restarts the count.
    if (++idle_waits_ > 1000) {
        std::fputs("headless console: the program keeps waiting for keys that never come\n",
                   stderr);
        std::abort();
    }
    deliver(27);
}

}  // namespace platform
