#include "screen/message.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/keyboard.h"
#include "platform/text_screen.h"
#include "screen/boxes.h"

namespace screen {
namespace {

constexpr int message_capacity = 161;
// The widest text a one-line box shows whole; a longer one takes the full
// width and wraps onto rows of this many characters.
constexpr int widest_one_line = 75;
constexpr int wrapped_row_width = 78;

// Draws the message box for `text` over saved cells; the box to restore.
box_spec draw_message(const char* text, platform::cell* save_buffer) {
    const int length = static_cast<int>(std::strlen(text));
    box_spec box{.row = 10,
                 .col = 0,
                 .height = 3,
                 .width = 0,
                 .inside_text = role_frame,
                 .inside_back = role_back,
                 .frame_text = role_frame,
                 .frame_back = role_back,
                 .style = frame_double,
                 .save_buffer = save_buffer};
    int rows = 1;
    if (length <= widest_one_line) {
        box.width = static_cast<std::int16_t>(length + 2);
        box.col = static_cast<std::int16_t>(39 - box.width / 2);
    } else {
        rows = (length + wrapped_row_width - 1) / wrapped_row_width;
        box.col = 1;
        box.width = 80;
        box.height = static_cast<std::int16_t>(rows + 2);
    }
    save_screen_area(box);
    draw_box(box);
    for (int r = 0; r < rows; ++r) {
        platform::go_to(1, r + 1);
        const int from = r * wrapped_row_width;
        const int n = std::min(wrapped_row_width, length - from);
        platform::write_text({text + from, static_cast<std::size_t>(n)});
    }
    return box;
}

}  // namespace

namespace {

// What a boxes_after_unlock keeps: a bell, a message or problem box, or a
// box of its caller's drawing.
struct kept_box {
    enum class what { bell, message, problem, drawn } is;
    report::problem_kind kind;
    void (*show)(int);
    int argument;
    std::array<char, message_capacity + 1> text;
};
// More than one operation ever shows; should they not fit, the rest are shown at once.
std::array<kept_box, 24> kept_boxes;
int kept_count = 0;
int holding_depth = 0;

bool keep(const kept_box& box) {
    if (holding_depth == 0 || kept_count == static_cast<int>(kept_boxes.size())) return false;
    kept_boxes[kept_count++] = box;
    return true;
}

key_value show_formatted(const report::problem_kind* kind, const char* format, va_list args) {
    std::array<char, message_capacity + 1> text{};
    std::vsnprintf(text.data(), text.size(), format, args);
    if (keep({.is = kind != nullptr ? kept_box::what::problem : kept_box::what::message,
              .kind = kind != nullptr ? *kind : report::problem_kind::file,
              .show = nullptr,
              .argument = 0,
              .text = text}))
        return 13;
    if (report::report_sink* sink = report::active_report_sink()) {
        if (kind != nullptr) {
            sink->problem(*kind, text.data());
        } else {
            sink->message(text.data());
        }
        return 13;
    }
    const notice shown(text.data());
    return press_any_key();
}

}  // namespace

key_value show_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const key_value key = show_formatted(nullptr, format, args);
    va_end(args);
    return key;
}

key_value show_problem(report::problem_kind kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const key_value key = show_formatted(&kind, format, args);
    va_end(args);
    return key;
}

boxes_after_unlock::boxes_after_unlock() {
    ++holding_depth;
}

boxes_after_unlock::~boxes_after_unlock() {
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
                show_message("%s", box.text.data());
                break;
            case kept_box::what::problem:
                show_problem(box.kind, "%s", box.text.data());
                break;
            case kept_box::what::drawn:
                box.show(box.argument);
                break;
        }
    }
}

void show_box(void (*show)(int), int argument) {
    if (!keep({.is = kept_box::what::drawn,
               .kind = report::problem_kind::file,
               .show = show,
               .argument = argument,
               .text = {}}))
        show(argument);
}

notice::notice(const char* text) {
    save_text_state(saved_);
    std::array<char, message_capacity + 1> bounded{};
    std::strncpy(bounded.data(), text, message_capacity);
    box_ = draw_message(bounded.data(), cells_.data());
    platform::present_now();
}

notice::~notice() {
    restore_screen_area(box_);
    restore_text_state(saved_);
}

key_value press_any_key() {
    if (report::active_report_sink() != nullptr) return 13;  // nobody to wait for
    const box_spec box{.row = 25,
                       .col = 25,
                       .height = 1,
                       .width = 29,
                       .inside_text = role_text,
                       .inside_back = role_back,
                       .frame_text = role_frame,
                       .frame_back = role_back,
                       .style = frame_none,
                       .save_buffer = nullptr};
    const kept_area kept(box);
    draw_box(box);
    platform::go_to(1, 1);
    platform::write_text("Press Any Key to Continue...");
    const key_value key = wait_key(1);
    return key;
}

key_value wait_key(std::int16_t) {
    const std::uint8_t code = platform::read_key_code();
    if (code != 0) return code;
    return static_cast<key_value>(256 + platform::read_key_code());
}

void discard_waiting_keys() {
    platform::discard_typed_keys();
}

void ring_bell() {
    if (keep({.is = kept_box::what::bell,
              .kind = report::problem_kind::file,
              .show = nullptr,
              .argument = 0,
              .text = {}}))
        return;
    if (report::active_report_sink() == nullptr) platform::ring_bell();
}

}  // namespace screen
