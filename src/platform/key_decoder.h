// Terminal input read by its grammar and turned into the codes the DOS
// console delivers. Pure: bytes and the time they arrived go in, codes come
// out, so it is tested as tables (the Escape delay is a case, not a sleep).
//
// Every CSI and SS3 sequence (any parameters and modifiers), the Linux
// console's ESC [ [ A function keys, the terminal's replies and string
// sequences, X10 and SGR mouse reports and Alt+key are read whole: to a DOS
// code where DOS has the key, otherwise dropped. Escape is a lone ESC and
// nothing else. A bracketed paste arrives as characters, never as keys.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

// Scan codes of the extended keys DOS delivers.
namespace scan {
constexpr std::uint8_t shift_tab = 0x0F, f1 = 0x3B, f10 = 0x44, home = 0x47, up = 0x48, pgup = 0x49,
                       left = 0x4B, right = 0x4D, end = 0x4F, down = 0x50, pgdn = 0x51,
                       insert = 0x52, del = 0x53, ctrl_left = 0x73, ctrl_right = 0x74,
                       ctrl_end = 0x75, ctrl_pgdn = 0x76, ctrl_home = 0x77, ctrl_pgup = 0x84;
}

// How bytes above 7Fh outside sequences are read: as UTF-8, or one byte a
// character of the locale's 8-bit set, whose Unicode values `high` holds
// (0: no character).
struct text_decoding {
    bool utf8 = true;
    std::array<char32_t, 128> high{};
};

// The codes one step of decoding gives: characters, and 0 followed by a scan
// code for an extended key.
struct key_codes {
    std::array<std::uint8_t, 4> codes{};
    int count = 0;
    void character(std::uint8_t code) { codes[count++] = code; }
    void extended(std::uint8_t scan_code) {
        codes[count++] = 0;
        codes[count++] = scan_code;
    }
};

class key_decoder {
  public:
    explicit key_decoder(int escape_delay_ms = 25, const text_decoding& text = {});
    // One byte that arrived at `now_ms`.
    key_codes feed(std::uint8_t byte, std::int64_t now_ms);
    // No byte has come: a lone ESC that has waited the delay is Escape, and a
    // sequence cut short that long is dropped.
    key_codes idle(std::int64_t now_ms);
    // Inside a sequence or a character: idle() is due after wait_ms().
    bool pending() const { return state_ != state::ground && state_ != state::paste; }
    int wait_ms(std::int64_t now_ms) const;
    void reset();

  private:
    enum class state : std::uint8_t {
        ground,
        escape,         // ESC seen
        csi,            // ESC [ and its parameters
        linux_fkey,     // ESC [ [
        ss3,            // ESC O
        string,         // OSC, DCS, APC, PM, SOS, up to BEL or ESC backslash
        string_escape,  // ESC inside a string
        mouse,          // ESC [ M and its three bytes
        character,      // inside a UTF-8 character
        paste,          // between the paste markers
    };
    key_codes ground_byte(std::uint8_t byte);
    key_codes end_csi(std::uint8_t final_byte);
    key_codes end_ss3(std::uint8_t final_byte);
    void start_sequence(state s, std::int64_t now_ms);
    void text_character(char32_t ch, key_codes& out) const;

    int delay_ms_;
    text_decoding text_;
    state state_ = state::ground;
    bool in_paste_ = false;       // a sequence being read is inside a paste
    bool alt_character_ = false;  // the UTF-8 character being read follows ESC: dropped
    std::int64_t started_ms_ = 0;
    // Parameters of the sequence being read.
    std::array<int, 4> params_{};
    int param_count_ = 0;
    bool param_digits_ = false;
    bool private_marker_ = false;
    bool intermediate_ = false;
    int length_ = 0;
    // The UTF-8 character being read.
    char32_t partial_ = 0;
    int continuation_left_ = 0;
};

}  // namespace platform
