// What a command tells its user beyond the lines of its work: a message or a
// problem that waits for a key, the bell, a box of several lines, a notice
// that stays while work goes on. With a sink installed they go to it; else
// to the screen, which installs how it draws them (screen_side). So a
// subsystem below the screen reports without knowing how it is shown.
#pragma once

#include <array>
#include <cstdint>

#include "report/report.h"

namespace report {

// How the full-screen program shows what this seam is given.
struct screen_side {
    // A message box for the text until a key is pressed; the key.
    std::int16_t (*message_box)(const char* text);
    // A box of up to three lines (nullptr ends them early), until a key is pressed.
    void (*lines_box)(const std::array<const char*, 3>& lines);
    // A message box that stays up until take_notice_away.
    void (*show_notice)(const char* text);
    void (*take_notice_away)();
};
// The screen installs its side as it is set up; without one (and without a
// sink) nothing is drawn and every wait is answered with Enter.
void install_screen_side(const screen_side* side);

// Formats the text into a message box and waits for a key; returns the key.
std::int16_t show_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same box for something that went wrong; a front end without a screen
// tells it apart from the command's own messages.
std::int16_t show_problem(problem_kind kind, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Up to three lines of one explanation in a box of their own (a sink is
// given each as a problem of the kind).
void show_lines(problem_kind kind, const std::array<const char*, 3>& lines);
// Writes the bell to the console (not for a sink).
void ring_bell();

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
// A box of its caller's own making, `show(argument)`: shown now, or kept in
// order inside a boxes_after_unlock.
void show_box(void (*show)(int), int argument);

// A message box that stays while work goes on (the wait for a lock), put
// away by take_notice_away; one at a time.
void show_notice(const char* text);
void take_notice_away();

}  // namespace report
