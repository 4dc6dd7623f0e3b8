/*
 * Passes messages, problems, bells and boxes on to whoever shows them. Formatted text and bells
 * are first offered to keep(), which stores them while a boxes_after_unlock is alive; otherwise
 * they go to the installed sink, or failing that to the screen's functions. When the outermost
 * scope ends, what was kept is sent through the same functions again, in order. The kept boxes and
 * the depth are plain globals without a lock.
 */
#include "report/messages.h"

#include <cstdarg>
#include <cstdio>

#include "terminal/text_screen.h"

namespace report {
namespace {

// Room for a message about the longest name a record can hold (440
// characters) with its words: the box wraps it onto at most eight rows.
constexpr int message_capacity = 600;

const screen_side* screen_in_use = nullptr;

// What a boxes_after_unlock keeps: a bell, a message or problem box, or a
// box of its caller's making.
struct kept_box {
    enum class what { bell, message, problem, made } is;
    // Read back only for a problem; the other sorts carry problem_kind::file to fill the field.
    problem_kind kind;
    void (*show)(int);
    int argument;
    // A copy of the formatted text, since the buffer it was built in is gone by the time the box
    // is shown.
    std::array<char, message_capacity + 1> text;
};
// More than one operation ever shows; should they not fit, the rest are shown at once.
std::array<kept_box, 24> kept_boxes;
int kept_count = 0;
int holding_depth = 0;

// False means the caller must show the box now: either no scope is open or the array is full.
bool keep(const kept_box& box) {
    if (holding_depth == 0 || kept_count == static_cast<int>(kept_boxes.size())) return false;
    kept_boxes[kept_count++] = box;
    return true;
}

// A null kind marks an ordinary message. The result is the key pressed in the screen's box; a kept
// box, a sink or no screen at all gives 13, the code of Enter, at once.
std::int16_t show_formatted(const problem_kind* kind, const char* format, va_list args) {
    std::array<char, message_capacity + 1> text{};
    std::vsnprintf(text.data(), text.size(), format, args);
    if (keep({.is = kind != nullptr ? kept_box::what::problem : kept_box::what::message,
              .kind = kind != nullptr ? *kind : problem_kind::file,
              .show = nullptr,
              .argument = 0,
              .text = text}))
        return 13;
    if (report_sink* sink = active_report_sink()) {
        if (kind != nullptr) {
            sink->problem(*kind, text.data());
        } else {
            sink->message(text.data());
        }
        return 13;
    }
    if (screen_in_use == nullptr) return 13;
    return screen_in_use->message_box(text.data());
}

}  // namespace

void install_screen_side(const screen_side* side) {
    screen_in_use = side;
}

std::int16_t show_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::int16_t key = show_formatted(nullptr, format, args);
    va_end(args);
    return key;
}

std::int16_t show_problem(problem_kind kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::int16_t key = show_formatted(&kind, format, args);
    va_end(args);
    return key;
}

void show_lines(problem_kind kind, const std::array<const char*, 3>& lines) {
    if (report_sink* sink = active_report_sink()) {
        for (const char* line : lines) {
            if (line == nullptr) break;
            sink->problem(kind, line);
        }
        return;
    }
    if (screen_in_use != nullptr) screen_in_use->lines_box(lines);
}

void ring_bell() {
    if (keep({.is = kept_box::what::bell,
              .kind = problem_kind::file,
              .show = nullptr,
              .argument = 0,
              .text = {}}))
        return;
    if (active_report_sink() == nullptr) platform::ring_bell();
}

boxes_after_unlock::boxes_after_unlock() {
    ++holding_depth;
}

boxes_after_unlock::~boxes_after_unlock() {
    // An inner scope only lowers the depth: with two open, the first to end takes it from 2 to 1
    // and shows nothing. At 0, keep() refuses, so the calls below show their boxes instead of
    // storing them again.
    if (--holding_depth > 0) return;
    const int count = kept_count;
    kept_count = 0;
    for (int i = 0; i < count; ++i) {
        const kept_box box = kept_boxes[i];  // a box shown may keep others of its own
        switch (box.is) {
            case kept_box::what::bell:
                ring_bell();
                break;
            case kept_box::what::message:
                // The text is already formatted, so it goes through "%s": a percent sign in a file
                // name must not be read as a conversion.
                show_message("%s", box.text.data());
                break;
            case kept_box::what::problem:
                show_problem(box.kind, "%s", box.text.data());
                break;
            case kept_box::what::made:
                box.show(box.argument);
                break;
        }
    }
}

// The argument is kept by value until the scope ends, so if it is an index, what it refers to must
// still hold then.
void show_box(void (*show)(int), int argument) {
    if (!keep({.is = kept_box::what::made,
               .kind = problem_kind::file,
               .show = show,
               .argument = argument,
               .text = {}}))
        show(argument);
}

void show_notice(const char* text) {
    if (screen_in_use != nullptr) screen_in_use->show_notice(text);
}

void take_notice_away() {
    if (screen_in_use != nullptr) screen_in_use->take_notice_away();
}

}  // namespace report
