#include "screen/message.h"

#include <array>
#include <cstring>
#include <optional>

#include "report/messages.h"
#include "screen/boxes.h"
#include "terminal/keyboard.h"
#include "terminal/text_screen.h"

namespace screen {
namespace {

// A message about the longest name a record holds (440 characters) with its
// words: wrapped onto at most eight rows, the box ends above the last row.
constexpr int message_capacity = 600;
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

// The box that explains, in up to three lines, why something failed.
void draw_lines_box(const std::array<const char*, 3>& lines) {
    const box_spec box{.row = 10,
                       .col = 10,
                       .height = 5,
                       .width = 60,
                       .inside_text = role_frame,
                       .inside_back = role_back,
                       .frame_text = role_frame,
                       .frame_back = role_back,
                       .style = frame_double,
                       .save_buffer = nullptr};
    const kept_area kept(box);
    draw_box(box);
    for (int n = 0; n < 3 && lines[n] != nullptr; ++n) {
        platform::go_to(2, n + 1);
        platform::write_text(lines[n]);
    }
    press_any_key();
}

std::int16_t draw_message_box(const char* text) {
    const notice shown(text);
    return press_any_key();
}

// The one notice the seam has up (the wait for a lock).
std::optional<notice> notice_shown;

constexpr report::screen_side this_screen{
    .message_box = draw_message_box,
    .lines_box = draw_lines_box,
    .show_notice = [](const char* text) { notice_shown.emplace(text); },
    .take_notice_away = [] { notice_shown.reset(); },
};

}  // namespace

void draw_reports_on_screen() {
    report::install_screen_side(&this_screen);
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

}  // namespace screen
