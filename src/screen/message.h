// The message box, the key prompt on the bottom row, and key waits.
#pragma once

#include <array>
#include <cstdint>

#include "platform/console.h"
#include "report/report.h"
#include "screen/boxes.h"
#include "screen/keys.h"

namespace screen {

// Formats the text into a message box and waits for a key; returns the key.
key_value show_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same box for something that went wrong; a front end without a screen
// tells it apart from the command's own messages.
key_value show_problem(report::problem_kind kind, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// A message box, drawn as show_message draws it, that stays while work goes
// on and is put away (cells and text state) when the notice goes out of scope.
class notice {
  public:
    explicit notice(const char* text);
    ~notice();
    notice(const notice&) = delete;
    notice& operator=(const notice&) = delete;

  private:
    text_state saved_{};
    std::array<platform::cell, 512> cells_{};
    box_spec box_{};
};

// Nothing waits for a key while the CRC data file is locked: boxes and bells
// met inside this scope are kept, in order, and shown when the outermost
// one ends (after the lock is let go of). Boxes shown so answer Enter.
class boxes_after_unlock {
  public:
    boxes_after_unlock();
    ~boxes_after_unlock();
    boxes_after_unlock(const boxes_after_unlock&) = delete;
    boxes_after_unlock& operator=(const boxes_after_unlock&) = delete;
};
// A box of its caller's own drawing, `show(argument)`: shown now, or kept
// in order inside a boxes_after_unlock.
void show_box(void (*show)(int), int argument);

// "Press Any Key to Continue..." on row 25 until a key is pressed.
key_value press_any_key();
// Reads one key, folding an extended key into 256 + its scan code.
key_value wait_key(std::int16_t wait);
// Reads and drops every key that is already waiting.
void discard_waiting_keys();
// Writes the bell to the console.
void ring_bell();

}  // namespace screen
