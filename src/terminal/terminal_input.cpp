#include "terminal/terminal_input.h"

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "dosfs/write_all.h"
#include "terminal/keyboard.h"

namespace platform {
namespace {

// How long a lone ESC waits for the rest of a sequence, unless ESCDELAY says.
constexpr int default_escape_delay_ms = 25;
constexpr char paste_on[] = "\033[?2004h";
constexpr char paste_off[] = "\033[?2004l";

void send_to_terminal(const char* text) {
    if (write_all(STDOUT_FILENO, text, std::strlen(text)) != 0) {
        // A terminal that has gone away has nothing left to switch.
    }
}

int escape_delay_ms() {
    int escape_delay = default_escape_delay_ms;
    if (const char* given = std::getenv("ESCDELAY")) {
        char* end = nullptr;
        const long ms = std::strtol(given, &end, 10);
        if (end != given && ms >= 0 && ms <= 10000) escape_delay = static_cast<int>(ms);
    }
    return escape_delay;
}

text_decoding locale_text() {
    text_decoding text;
    text.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    for (int b = 0x80; !text.utf8 && b < 0x100; ++b) {
        wchar_t wc = 0;
        std::mbstate_t state{};
        const char byte = static_cast<char>(b);
        if (std::mbrtowc(&wc, &byte, 1, &state) == 1)
            text.high[b - 0x80] = static_cast<char32_t>(wc);
    }
    return text;
}

// The keys that end the program while the screen cannot be seen: Escape,
// Ctrl+C and Ctrl+Q (never the scan code of an extended key).
bool asks_to_leave(const key_codes& codes) {
    constexpr std::uint8_t leaving_keys[] = {27, 3, 17};
    for (int i = 0; i < codes.count; ++i) {
        if (codes.codes[i] == 0) {
            ++i;
            continue;
        }
        for (const std::uint8_t key : leaving_keys)
            if (codes.codes[i] == key) return true;
    }
    return false;
}

}  // namespace

void terminal_input::open() {
    decoder_ = key_decoder(escape_delay_ms(), locale_text());
}

void terminal_input::mark_pastes(bool on) {
    send_to_terminal(on ? paste_on : paste_off);
}

void terminal_input::deliver(const key_codes& codes) {
    if (discarding_) return;
    if (unseen_) {
        if (asks_to_leave(codes)) request_termination(SIGINT);
        return;
    }
    for (int i = 0; i < codes.count; ++i) {
        if (codes.codes[i] == 0 && i + 1 < codes.count) {
            push_extended_key(codes.codes[++i]);
        } else {
            push_key_code(codes.codes[i]);
        }
        ++delivered_;
    }
}

// A hang-up (the terminal has gone) ends the run.
int terminal_input::read(std::uint8_t* bytes, int capacity, int timeout_ms) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, timeout_ms);
    if (ready <= 0) return 0;
    const ssize_t n = ::read(STDIN_FILENO, bytes, static_cast<std::size_t>(capacity));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    if (n <= 0) {
        request_termination(SIGHUP);
        return -1;
    }
    return static_cast<int>(n);
}

std::int64_t terminal_input::now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void terminal_input::fetch(bool wait, void (*before_read)()) {
    before_read();
    if (!wait) {
        // A batch run asks after every file; the terminal is read at most every
        // few milliseconds, far quicker than a key can be seen to take effect.
        const auto now = std::chrono::steady_clock::now();
        // No poll leaves a sequence open, so none is skipped here.
        if (now - last_poll_ < std::chrono::milliseconds(5)) return;
        last_poll_ = now;
        poll_keys(decoder_, *this, 0);
        return;
    }
    const long before = delivered_;
    while (termination_requested() == 0 && delivered_ == before) {
        before_read();
        if (poll_keys(decoder_, *this, 100) < 0) return;
    }
}

void terminal_input::drain() {
    // Everything the terminal has sent, a sequence cut in two included, and
    // the rest of a paste under way, however late its pieces come.
    discarding_ = true;
    poll_keys(decoder_, *this, 0);
    decoder_.discard();
    discarding_ = false;
}

}  // namespace platform
