/*
 * Turns the termination request and typed keys into yes-or-no answers; the three stop tests look
 * at the request first, so it leaves queued keys unread.
 */
#include "report/user_stop.h"

#include "terminal/keyboard.h"

namespace report {
namespace {

constexpr std::uint8_t escape_code = 27;

}  // namespace

bool end_requested() {
    return platform::termination_requested() != 0;
}

bool stop_requested() {
    return end_requested() || platform::take_queued_escape();
}

bool stop_asked_between_files() {
    if (end_requested()) return true;
    return platform::key_waiting() && platform::read_key_code() == escape_code;
}

bool stop_check::stop_asked() {
    if (end_requested()) return true;
    const auto now = std::chrono::steady_clock::now();
    // Only keep_responsive is throttled: calls 10, 20 and 30 ms after the last one run it once, at
    // 30.
    if (now - last_ >= std::chrono::milliseconds(25)) {
        last_ = now;
        platform::keep_responsive();
    }
    return platform::take_queued_escape();
}

bool escape_typed() {
    while (platform::key_waiting())
        if (platform::read_key_code() == escape_code) return true;
    return false;
}

}  // namespace report
