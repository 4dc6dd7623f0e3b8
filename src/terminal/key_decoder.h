// Terminal input read by its grammar and turned into the codes the DOS
// console delivers. Pure: bytes and the time they arrived go in, codes come
// out, so it is tested as tables (the Escape delay is a case, not a sleep).
//
// Every CSI and SS3 sequence (any parameters and modifiers), the Linux
// console's ESC [ [ A function keys, the terminal's replies and string
// sequences, X10 and SGR mouse reports and Alt+key are read whole: to a DOS
// code where DOS has the key, otherwise dropped. Escape is a lone ESC and
// nothing else: ESC ESC, alone or before a sequence, is Alt with that key
// (Alt+Escape, rxvt's Alt+Up), dropped whole. A bracketed paste arrives as
// characters, never as keys.
//
// A lone ESC waits the Escape delay for what may follow it. A CSI that has
// begun waits longer for its final byte, so one the terminal or the network
// cut is still read whole: its tail is never typed in.
//
// A paste is text until its end marker, however the terminal cuts it: the
// Escape delay does not apply inside it, so a marker cut in two still ends
// it. Its bound is time: when the terminal has sent nothing for
// `paste_silence_ms`, the paste is over, so a lost end marker never leaves the
// keys dead. Discarding the typed keys inside a paste drops the rest of it too.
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
    // The codes of a later step after these, as many as there is room for.
    void append(const key_codes& more) {
        for (int i = 0; i < more.count && count < static_cast<int>(codes.size()); ++i)
            codes[count++] = more.codes[i];
    }
};

// Longer than any gap a terminal, a pty relay or a network leaves inside
// one paste; shorter than a person takes to notice that keys do nothing.
constexpr int paste_silence_ms = 1000;
// A CSI that has begun (ESC [ seen) waits this long past the Escape delay for
// its final byte, for the same gaps: a sequence cut by them is never typed in.
constexpr int cut_sequence_ms = 1000;

class key_decoder {
  public:
    explicit key_decoder(int escape_delay_ms = 25, const text_decoding& text = {});
    // One byte that arrived at `now_ms`.
    key_codes feed(std::uint8_t byte, std::int64_t now_ms);
    // No byte has come: a lone ESC that has waited the delay is Escape, and a
    // sequence cut short past its bound is dropped; a paste silent for
    // paste_silence_ms is over.
    key_codes idle(std::int64_t now_ms);
    // Outside a paste, inside a sequence or a character: idle() is due after
    // wait_ms().
    bool pending() const { return !in_paste_ && state_ != state::ground && state_ != state::paste; }
    int wait_ms(std::int64_t now_ms) const;
    bool in_paste() const { return in_paste_; }
    // The typed keys are thrown away: a sequence cut short is dropped, and
    // the rest of a paste under way, up to its end marker, gives nothing.
    void discard();

  private:
    enum class state : std::uint8_t {
        ground,
        escape,         // ESC seen
        escape_escape,  // ESC ESC: Alt+Escape, or Alt before a sequence
        csi,            // ESC [ and its parameters
        linux_fkey,     // ESC [ [
        ss3,            // ESC O
        string,         // OSC, DCS, APC, PM, SOS, up to BEL or ESC backslash
        string_escape,  // ESC inside a string
        mouse,          // ESC [ M and its three bytes
        csi_dollar,     // ESC [ n $: rxvt's Shift+key, unless y follows (a mode report)
        character,      // inside a UTF-8 character
        paste,          // between the paste markers
    };
    // One function a state, each given the byte that arrived in it.
    key_codes parse(std::uint8_t byte, std::int64_t now_ms);
    key_codes parse_ground(std::uint8_t byte, std::int64_t now_ms);
    key_codes parse_paste(std::uint8_t byte, std::int64_t now_ms);
    key_codes parse_text(std::uint8_t byte, std::int64_t now_ms);  // ESC, or above 7Fh
    key_codes parse_escape(std::uint8_t byte, std::int64_t now_ms);
    key_codes parse_escape_escape(std::uint8_t byte, std::int64_t now_ms);
    bool begin_introduced(std::uint8_t byte);
    key_codes parse_csi(std::uint8_t byte, std::int64_t now_ms);
    key_codes parse_csi_dollar(std::uint8_t byte, std::int64_t now_ms);
    key_codes parse_linux_fkey(std::uint8_t byte);
    key_codes parse_mouse();
    key_codes parse_ss3(std::uint8_t byte);
    key_codes parse_string(std::uint8_t byte);
    key_codes parse_string_escape(std::uint8_t byte, std::int64_t now_ms);
    key_codes parse_character(std::uint8_t byte, std::int64_t now_ms);
    void csi_parameter(std::uint8_t byte);
    void csi_intermediate(std::uint8_t byte);
    void next_parameter();
    void parameter_digit(std::uint8_t digit);
    key_codes end_csi(std::uint8_t final_byte);
    key_codes end_ss3(std::uint8_t final_byte);
    void paste_marker(int marker);
    // Where a finished or broken sequence leaves the decoder.
    state resting_state() const { return in_paste_ ? state::paste : state::ground; }
    void start_sequence(state s, std::int64_t now_ms);
    // How long after its start the sequence being read may take.
    int bound_ms() const;
    void text_character(char32_t ch, key_codes& out) const;
    void end_paste();

    int delay_ms_;
    text_decoding text_;
    state state_ = state::ground;
    bool in_paste_ = false;           // between the paste markers
    bool dropping_paste_ = false;     // the paste under way was discarded
    std::int64_t paste_byte_ms_ = 0;  // when the paste's last byte came
    bool alt_character_ = false;      // the UTF-8 character being read follows ESC: dropped
    std::int64_t started_ms_ = 0;
    // The sequence being read follows ESC ESC: Alt with its key, dropped.
    bool alt_sequence_ = false;
    // Parameters of the sequence being read.
    std::array<int, 4> params_{};
    int param_count_ = 0;
    bool private_marker_ = false;
    bool intermediate_ = false;
    int length_ = 0;
    // The UTF-8 character being read.
    char32_t partial_ = 0;
    int continuation_left_ = 0;
};

// Where a poll of the keyboard reads from and delivers to: the terminal's
// bytes, the clock and the keyboard queue. Tests give a script and a clock of
// their own.
class key_input {
  public:
    virtual ~key_input() = default;
    // Bytes that have arrived, waiting up to `timeout_ms` for the first (0:
    // only those already there): how many, 0 when none came, -1 when the
    // terminal has gone.
    virtual int read(std::uint8_t* bytes, int capacity, int timeout_ms) = 0;
    virtual std::int64_t now_ms() = 0;
    virtual void deliver(const key_codes& codes) = 0;
};

// One poll of the keyboard: reads what has arrived, waiting up to
// `timeout_ms` for it, and when that leaves a sequence open, what follows
// within its bound: the Escape delay for a lone ESC, longer only for a CSI the
// terminal cut. So every poll, whatever asks (a key wait, a walk's stop check,
// a lock wait), ends with a lone ESC delivered as Escape and a cut sequence
// read whole, never left pending. The bytes read, or -1 when the terminal has
// gone.
int poll_keys(key_decoder& decoder, key_input& input, int timeout_ms);

}  // namespace platform
