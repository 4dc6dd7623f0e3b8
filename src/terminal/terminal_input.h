// Keys from the terminal: its bytes read as they arrive, decoded into DOS key
// codes and put in the keyboard queue. It needs no display library, so every
// terminal back end reads keys with it.
#pragma once

#include <chrono>
#include <cstdint>

#include "terminal/key_decoder.h"

namespace platform {

class terminal_input final : private key_input {
  public:
    // Reads the Escape delay (ESCDELAY) and the locale's character set; the
    // locale is set first.
    void open();
    // Bracketed paste: the terminal marks a paste, so it never arrives as keys.
    void mark_pastes(bool on);
    // Keys typed while the screen cannot be seen are dropped: they would act
    // on it unseen. Only Escape, Ctrl+C and Ctrl+Q work there, as the
    // too-small notice says: they ask the run to end as an interrupt does.
    void set_unseen(bool unseen) { unseen_ = unseen; }
    // Moves what the user typed into the keyboard queue; with `wait`, until at
    // least one code is there or the run is being ended. `before_read` is
    // called before each read (for the window's size).
    void fetch(bool wait, void (*before_read)());
    // Takes in, and drops, everything the terminal has sent.
    void drain();

  private:
    int read(std::uint8_t* bytes, int capacity, int timeout_ms) override;
    std::int64_t now_ms() override;
    void deliver(const key_codes& codes) override;

    key_decoder decoder_;
    bool discarding_ = false;
    bool unseen_ = false;
    long delivered_ = 0;
    std::chrono::steady_clock::time_point last_poll_{};
};

}  // namespace platform
