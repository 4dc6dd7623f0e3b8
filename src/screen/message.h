// The message box, the key prompt on the bottom row, and key waits.
#pragma once

#include <array>
#include <cstdint>

#include "screen/boxes.h"
#include "screen/keys.h"
#include "terminal/console.h"

namespace screen {

// A message box, drawn as report::show_message draws it, that stays while work goes
// on and is put away (cells and text state) when the notice goes out of scope.
class notice {
  public:
    explicit notice(const char* text);
    ~notice();
    notice(const notice&) = delete;
    notice& operator=(const notice&) = delete;

  private:
    text_state saved_{};
    // Under the widest box: eight wrapped rows and the frame, 80 columns wide.
    std::array<platform::cell, 80 * 10> cells_{};
    box_spec box_{};
};

// From now on what the reporting seam is given without a sink is drawn on
// this screen: its message boxes, explanations and notices.
void draw_reports_on_screen();

// "Press Any Key to Continue..." on row 25 until a key is pressed.
key_value press_any_key();
// Reads one key, folding an extended key into 256 + its scan code.
key_value wait_key(std::int16_t wait);
// Reads and drops every key that is already waiting.
void discard_waiting_keys();

}  // namespace screen
