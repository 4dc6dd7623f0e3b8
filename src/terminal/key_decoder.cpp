#include "terminal/key_decoder.h"

#include <algorithm>

#include "terminal/cp437.h"

namespace platform {
namespace {

constexpr std::uint8_t esc = 0x1B;

// What a key means with each modifier DOS distinguishes; 0: DOS has no such key.
struct key_meaning {
    std::uint8_t plain;
    std::uint8_t ctrl;
    bool shift_is_plain;  // as on DOS, Shift with a grey key gives the key itself
};

// CSI number ~ (and rxvt's ^ $ @ finals).
constexpr struct {
    int number;
    key_meaning meaning;
} numbered_keys[] = {
    {1, {scan::home, scan::ctrl_home, true}},
    {7, {scan::home, scan::ctrl_home, true}},
    {2, {scan::insert, 0, true}},
    {3, {scan::del, 0, true}},
    {4, {scan::end, scan::ctrl_end, true}},
    {8, {scan::end, scan::ctrl_end, true}},
    {5, {scan::pgup, scan::ctrl_pgup, true}},
    {6, {scan::pgdn, scan::ctrl_pgdn, true}},
    {11, {scan::f1, 0, false}},
    {12, {scan::f1 + 1, 0, false}},
    {13, {scan::f1 + 2, 0, false}},
    {14, {scan::f1 + 3, 0, false}},
    {15, {scan::f1 + 4, 0, false}},
    {17, {scan::f1 + 5, 0, false}},
    {18, {scan::f1 + 6, 0, false}},
    {19, {scan::f1 + 7, 0, false}},
    {20, {scan::f1 + 8, 0, false}},
    {21, {scan::f10, 0, false}},
};

// CSI and SS3 sequences ending in a letter. R is left out of CSI: with
// parameters it is the terminal's cursor position report.
struct lettered_key {
    char final_byte;
    key_meaning meaning;
};
constexpr lettered_key csi_letters[] = {
    {'A', {scan::up, 0, true}},
    {'B', {scan::down, 0, true}},
    {'C', {scan::right, scan::ctrl_right, true}},
    {'D', {scan::left, scan::ctrl_left, true}},
    {'H', {scan::home, scan::ctrl_home, true}},
    {'F', {scan::end, scan::ctrl_end, true}},
    {'P', {scan::f1, 0, false}},
    {'Q', {scan::f1 + 1, 0, false}},
    {'S', {scan::f1 + 3, 0, false}},
    {'Z', {scan::shift_tab, 0, false}},
    // rxvt's Shift+arrows.
    {'a', {scan::up, 0, true}},
    {'b', {scan::down, 0, true}},
    {'c', {scan::right, 0, true}},
    {'d', {scan::left, 0, true}},
};
constexpr lettered_key ss3_letters[] = {
    {'A', {scan::up, 0, true}},
    {'B', {scan::down, 0, true}},
    {'C', {scan::right, scan::ctrl_right, true}},
    {'D', {scan::left, scan::ctrl_left, true}},
    {'H', {scan::home, scan::ctrl_home, true}},
    {'F', {scan::end, scan::ctrl_end, true}},
    {'P', {scan::f1, 0, false}},
    {'Q', {scan::f1 + 1, 0, false}},
    {'R', {scan::f1 + 2, 0, false}},
    {'S', {scan::f1 + 3, 0, false}},
    // rxvt's Ctrl+Right and Ctrl+Left.
    {'c', {scan::ctrl_right, 0, false}},
    {'d', {scan::ctrl_left, 0, false}},
};
// The keypad in application mode: the characters of its keys.
constexpr struct {
    char final_byte;
    char character;
} ss3_keypad[] = {
    {'M', 13},  {'X', '='}, {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'},
    {'n', '.'}, {'o', '/'}, {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'},
    {'t', '4'}, {'u', '5'}, {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'},
};

// The final bytes of CSI number sequences: xterm's ~ carries the modifier
// as a parameter, rxvt says it with the final byte (^ Ctrl, $ Shift, @ Ctrl
// and Shift).
constexpr struct {
    char final_byte;
    int implied_modifier;  // 0: the parameter says
} numbered_finals[] = {{'~', 0}, {'^', 5}, {'$', 2}, {'@', 6}};

constexpr int modifier_shift = 1, modifier_ctrl = 4;
constexpr int longest_sequence = 64;
constexpr int paste_start = 200, paste_end = 201;

// The row of a table of final bytes for `final_byte`, or none.
template <typename Row, std::size_t size>
const Row* row_for(const Row (&table)[size], std::uint8_t final_byte) {
    for (const Row& row : table)
        if (row.final_byte == static_cast<char>(final_byte)) return &row;
    return nullptr;
}

// How many continuation bytes follow a UTF-8 lead byte (0: it leads none).
int continuation_count(std::uint8_t lead) {
    return lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
}

// The DOS code of a key with its xterm modifier parameter (1: none).
key_codes meaning_with(const key_meaning& meaning, int modifier_parameter) {
    key_codes out;
    const int modifiers = modifier_parameter > 1 ? modifier_parameter - 1 : 0;
    std::uint8_t code = 0;
    if (modifiers == 0 || (modifiers == modifier_shift && meaning.shift_is_plain)) {
        code = meaning.plain;
    } else if (modifiers == modifier_ctrl) {
        code = meaning.ctrl;
    }
    if (code != 0) out.extended(code);
    return out;
}

// The key a CSI sequence names by its final byte, its first parameter and
// its modifier parameter; none when DOS has no such key (focus events,
// reports).
key_codes csi_key(std::uint8_t final_byte, int first, int modifier) {
    if (const auto* numbered = row_for(numbered_finals, final_byte)) {
        const int given = numbered->implied_modifier != 0 ? numbered->implied_modifier : modifier;
        for (const auto& k : numbered_keys)
            if (k.number == first) return meaning_with(k.meaning, given);
        return {};
    }
    if (const lettered_key* k = row_for(csi_letters, final_byte))
        return meaning_with(k->meaning, modifier);
    return {};
}

}  // namespace

key_decoder::key_decoder(int escape_delay_ms, const text_decoding& text)
    : delay_ms_(escape_delay_ms), text_(text) {}

void key_decoder::discard() {
    if (in_paste_) {
        // The rest of the paste was sent before the discard, however late it
        // arrives; its end marker may be half read, so the state stays.
        dropping_paste_ = true;
        return;
    }
    state_ = state::ground;
    alt_character_ = false;
    continuation_left_ = 0;
}

void key_decoder::end_paste() {
    in_paste_ = false;
    dropping_paste_ = false;
    state_ = state::ground;
    alt_character_ = false;
    continuation_left_ = 0;
}

int key_decoder::bound_ms() const {
    // A begun CSI waits out the gaps a terminal, a pty relay or a network
    // leaves inside it; everything else, a lone ESC first, only the delay.
    const bool begun_csi =
        state_ == state::csi || state_ == state::linux_fkey || state_ == state::mouse;
    return begun_csi ? delay_ms_ + cut_sequence_ms : delay_ms_;
}

int key_decoder::wait_ms(std::int64_t now_ms) const {
    if (!pending()) return -1;
    const std::int64_t left = started_ms_ + bound_ms() - now_ms;
    return left < 0 ? 0 : static_cast<int>(left);
}

void key_decoder::start_sequence(state s, std::int64_t now_ms) {
    state_ = s;
    started_ms_ = now_ms;
    params_.fill(0);
    param_count_ = 0;
    private_marker_ = false;
    intermediate_ = false;
    alt_sequence_ = false;
    length_ = 0;
}

void key_decoder::text_character(char32_t ch, key_codes& out) const {
    // Only the upper half of the code page is typed as text: the glyphs of
    // 01h-1Fh would act as control keys (the arrow glyph 1Bh as Escape).
    const int code = unicode_to_cp437(ch);
    if (code >= 0x80) out.character(static_cast<std::uint8_t>(code));
}

key_codes key_decoder::idle(std::int64_t now_ms) {
    key_codes out;
    if (in_paste_) {
        // The end marker was lost: the paste is over all the same.
        if (now_ms - paste_byte_ms_ >= paste_silence_ms) end_paste();
        return out;
    }
    if (!pending() || now_ms - started_ms_ < bound_ms()) return out;
    // A lone Escape, or rxvt's Shift+key with no y after it; anything else
    // cut short is dropped, Alt+Escape included.
    if (state_ == state::escape) out.character(esc);
    if (state_ == state::csi_dollar) out = end_csi('$');
    state_ = state::ground;
    alt_character_ = false;
    return out;
}

key_codes key_decoder::feed(std::uint8_t byte, std::int64_t now_ms) {
    if (in_paste_ && now_ms - paste_byte_ms_ >= paste_silence_ms) end_paste();
    key_codes out;
    // A sequence that has waited longer than its bound was never one.
    if (pending() && now_ms - started_ms_ >= bound_ms()) out = idle(now_ms);
    const bool dropped = in_paste_ && dropping_paste_;
    out.append(parse(byte, now_ms));
    if (in_paste_) paste_byte_ms_ = now_ms;
    if (dropped) return {};
    return out;
}

key_codes key_decoder::parse(std::uint8_t byte, std::int64_t now_ms) {
    switch (state_) {
        case state::ground:
            return parse_ground(byte, now_ms);
        case state::paste:
            return parse_paste(byte, now_ms);
        case state::escape:
            return parse_escape(byte, now_ms);
        case state::escape_escape:
            return parse_escape_escape(byte, now_ms);
        case state::csi:
            return parse_csi(byte, now_ms);
        case state::csi_dollar:
            return parse_csi_dollar(byte, now_ms);
        case state::linux_fkey:
            return parse_linux_fkey(byte);
        case state::mouse:
            return parse_mouse();
        case state::ss3:
            return parse_ss3(byte);
        case state::string:
            return parse_string(byte);
        case state::string_escape:
            return parse_string_escape(byte, now_ms);
        case state::character:
            return parse_character(byte, now_ms);
    }
    return {};
}

key_codes key_decoder::parse_ground(std::uint8_t byte, std::int64_t now_ms) {
    if (byte == esc || byte >= 0x80) return parse_text(byte, now_ms);
    key_codes out;
    if (byte == 0x7F || byte == 0x08) {
        out.character(8);  // Backspace, however the terminal sends it
    } else if (byte != 0x00) {
        out.character(byte);  // 0 would announce a scan code
    }
    return out;
}

key_codes key_decoder::parse_paste(std::uint8_t byte, std::int64_t now_ms) {
    // ESC may begin the end marker.
    if (byte == esc || byte >= 0x80) return parse_text(byte, now_ms);
    // A paste is text: its control bytes never act as keys.
    key_codes out;
    if (byte >= 0x20 && byte != 0x7F) out.character(byte);
    return out;
}

key_codes key_decoder::parse_text(std::uint8_t byte, std::int64_t now_ms) {
    key_codes out;
    if (byte == esc) {
        start_sequence(state::escape, now_ms);
    } else if (!text_.utf8) {
        if (byte >= 0xA0 && text_.high[byte - 0x80] != 0)
            text_character(text_.high[byte - 0x80], out);
    } else {
        alt_character_ = false;
        const int extra = continuation_count(byte);
        if (extra > 0 && byte < 0xF8) {
            partial_ = byte & (0x3F >> extra);
            continuation_left_ = extra;
            start_sequence(state::character, now_ms);
        }
    }
    return out;
}

bool key_decoder::begin_introduced(std::uint8_t byte) {
    // What ESC introduces: CSI, SS3, and the strings (OSC, DCS, APC, PM, SOS).
    static constexpr struct {
        std::uint8_t byte;
        state next;
    } introducers[] = {
        {'[', state::csi},    {'O', state::ss3},    {']', state::string}, {'P', state::string},
        {'_', state::string}, {'^', state::string}, {'X', state::string},
    };
    for (const auto& introducer : introducers) {
        if (introducer.byte != byte) continue;
        start_sequence(introducer.next, started_ms_);
        return true;
    }
    return false;
}

key_codes key_decoder::parse_escape(std::uint8_t byte, std::int64_t now_ms) {
    if (begin_introduced(byte)) return {};
    if (byte == esc) {
        // ESC ESC is Alt+Escape, or Alt before the sequence the second begins:
        // never Escape, which would leave a screen or end the program.
        start_sequence(state::escape_escape, now_ms);
        return {};
    }
    // Alt with a key: DOS has no use for it here, so it is dropped whole, a
    // character of several bytes included.
    state_ = resting_state();
    if (byte >= 0xC0 && text_.utf8) {
        continuation_left_ = continuation_count(byte);
        alt_character_ = true;
        start_sequence(state::character, started_ms_);
    }
    return {};
}

key_codes key_decoder::parse_escape_escape(std::uint8_t byte, std::int64_t now_ms) {
    if (begin_introduced(byte)) {
        alt_sequence_ = true;
        return {};
    }
    // Alt+Escape on its own, dropped; the byte after it is read afresh.
    state_ = resting_state();
    return parse(byte, now_ms);
}

key_codes key_decoder::parse_csi(std::uint8_t byte, std::int64_t now_ms) {
    if (++length_ > longest_sequence) {
        state_ = state::string;  // no key is this long: skip to its end
    } else if (length_ == 1 && byte == '[') {
        state_ = state::linux_fkey;
    } else if (byte >= 0x30 && byte <= 0x3F) {
        csi_parameter(byte);
    } else if (byte >= 0x20 && byte <= 0x2F) {
        csi_intermediate(byte);
    } else if (byte >= 0x40 && byte <= 0x7E) {
        return end_csi(byte);
    } else {
        state_ = resting_state();  // not a sequence
        if (byte == esc) start_sequence(state::escape, now_ms);
    }
    return {};
}

void key_decoder::csi_parameter(std::uint8_t byte) {
    if (byte >= 0x3C) {
        private_marker_ = true;  // < = > ?
    } else if (byte == ';' || byte == ':') {
        next_parameter();
    } else if (byte <= '9') {
        parameter_digit(byte);
    }
}

void key_decoder::csi_intermediate(std::uint8_t byte) {
    // rxvt's Shift forms end in $ after one number; a mode report has two
    // and ends in $ y.
    if (byte == '$' && !private_marker_ && !intermediate_ && !in_paste_ && param_count_ <= 1) {
        state_ = state::csi_dollar;
    } else {
        intermediate_ = true;
    }
}

void key_decoder::next_parameter() {
    if (param_count_ < static_cast<int>(params_.size())) ++param_count_;
}

void key_decoder::parameter_digit(std::uint8_t digit) {
    if (param_count_ == 0) param_count_ = 1;
    int& p = params_[param_count_ - 1];
    if (p < 100000) p = p * 10 + (digit - '0');
}

key_codes key_decoder::parse_csi_dollar(std::uint8_t byte, std::int64_t now_ms) {
    if (byte == 'y') {
        state_ = state::ground;  // a mode report: a reply, dropped whole
        return {};
    }
    key_codes out = end_csi('$');
    out.append(parse(byte, now_ms));  // read afresh
    return out;
}

key_codes key_decoder::end_csi(std::uint8_t final_byte) {
    const bool was_paste = in_paste_;
    state_ = resting_state();
    const int first = param_count_ > 0 ? params_[0] : 0;
    const int modifier = param_count_ > 1 ? params_[1] : 1;
    // Replies (device attributes, mode reports, SGR mouse) carry a private
    // marker; with an intermediate byte it is no key either.
    if (private_marker_ || (intermediate_ && final_byte != '$')) return {};
    if (final_byte == '~' && (first == paste_start || first == paste_end)) {
        paste_marker(first);
        return {};
    }
    if (was_paste) return {};  // a key inside a paste is no key
    if (final_byte == 'M' && param_count_ == 0) {
        start_sequence(state::mouse, started_ms_);  // three raw bytes follow
        return {};
    }
    // Alt with a key DOS has no use for; the paste markers above still count,
    // so a paste after Alt+Escape is never typed as keys.
    if (alt_sequence_) return {};
    return csi_key(final_byte, first, modifier);
}

void key_decoder::paste_marker(int marker) {
    if (marker == paste_end) {
        end_paste();
    } else {
        in_paste_ = true;
        state_ = state::paste;
    }
}

key_codes key_decoder::parse_linux_fkey(std::uint8_t byte) {
    state_ = resting_state();
    key_codes out;
    if (!in_paste_ && !alt_sequence_ && byte >= 'A' && byte <= 'E')
        out.extended(static_cast<std::uint8_t>(scan::f1 + (byte - 'A')));
    return out;
}

key_codes key_decoder::parse_mouse() {
    if (++length_ >= 3) state_ = resting_state();
    return {};
}

key_codes key_decoder::parse_ss3(std::uint8_t byte) {
    if (byte >= '0' && byte <= '9') {
        parameter_digit(byte);
        if (++length_ > 8) state_ = resting_state();
        return {};
    }
    if (byte == ';') {
        next_parameter();
        return {};
    }
    return end_ss3(byte);
}

key_codes key_decoder::end_ss3(std::uint8_t final_byte) {
    state_ = resting_state();
    if (in_paste_ || alt_sequence_) return {};
    const int modifier = param_count_ > 0 ? params_[param_count_ - 1] : 1;
    if (const lettered_key* k = row_for(ss3_letters, final_byte))
        return meaning_with(k->meaning, modifier);
    key_codes out;
    const auto* keypad = row_for(ss3_keypad, final_byte);
    if (keypad != nullptr && param_count_ == 0)
        out.character(static_cast<std::uint8_t>(keypad->character));
    return out;
}

key_codes key_decoder::parse_string(std::uint8_t byte) {
    if (byte == 0x07) state_ = resting_state();
    if (byte == esc) state_ = state::string_escape;
    return {};
}

key_codes key_decoder::parse_string_escape(std::uint8_t byte, std::int64_t now_ms) {
    // ESC \ ends it; any other ESC inside a string is part of it, except
    // inside a paste, where ESC [ may be its end marker.
    if (byte == '\\') {
        state_ = resting_state();
    } else if (in_paste_ && byte == '[') {
        start_sequence(state::csi, now_ms);
    } else {
        state_ = state::string;
    }
    return {};
}

key_codes key_decoder::parse_character(std::uint8_t byte, std::int64_t now_ms) {
    if ((byte & 0xC0) != 0x80) {
        // A broken character: dropped, and the byte read afresh.
        state_ = resting_state();
        alt_character_ = false;
        return parse(byte, now_ms);
    }
    partial_ = (partial_ << 6) | (byte & 0x3F);
    key_codes out;
    if (--continuation_left_ > 0) return out;
    state_ = resting_state();
    if (!alt_character_) text_character(partial_, out);
    alt_character_ = false;
    return out;
}

int poll_keys(key_decoder& decoder, key_input& input, int timeout_ms) {
    std::array<std::uint8_t, 4096> bytes;
    int total = 0;
    int wait = timeout_ms;
    for (;;) {
        const int n = input.read(bytes.data(), static_cast<int>(bytes.size()), wait);
        if (n < 0) return -1;
        const std::int64_t now = input.now_ms();
        for (int i = 0; i < n; ++i) input.deliver(decoder.feed(bytes[i], now));
        input.deliver(decoder.idle(now));
        total += n;
        if (n > 0) {
            wait = 0;  // and whatever else is there
            continue;
        }
        if (!decoder.pending()) return total;
        // A sequence is open: the rest of it, or the end of its delay.
        wait = std::max(1, decoder.wait_ms(now));
    }
}

}  // namespace platform
