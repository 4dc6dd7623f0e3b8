#include "platform/key_decoder.h"

#include <algorithm>

#include "platform/cp437.h"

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

constexpr int modifier_shift = 1, modifier_ctrl = 4;
constexpr int longest_sequence = 64;
constexpr int paste_start = 200, paste_end = 201;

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

int key_decoder::wait_ms(std::int64_t now_ms) const {
    if (!pending()) return -1;
    const std::int64_t left = started_ms_ + delay_ms_ - now_ms;
    return left < 0 ? 0 : static_cast<int>(left);
}

void key_decoder::start_sequence(state s, std::int64_t now_ms) {
    state_ = s;
    started_ms_ = now_ms;
    params_.fill(0);
    param_count_ = 0;
    param_digits_ = false;
    private_marker_ = false;
    intermediate_ = false;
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
    if (!pending() || now_ms - started_ms_ < delay_ms_) return out;
    // A lone Escape, or rxvt's Shift+key with no y after it; anything else
    // cut short is dropped.
    if (state_ == state::escape) out.character(esc);
    if (state_ == state::csi_dollar) out = end_csi('$');
    state_ = state::ground;
    alt_character_ = false;
    return out;
}

key_codes key_decoder::ground_byte(std::uint8_t byte) {
    key_codes out;
    if (state_ == state::paste) {
        // A paste is text: its control bytes never act as keys.
        if (byte >= 0x20 && byte != 0x7F && byte < 0x80) out.character(byte);
        return out;
    }
    switch (byte) {
        case 0x00:
            return out;  // it would announce a scan code
        case 0x7F:
        case 0x08:
            out.character(8);  // Backspace, however the terminal sends it
            return out;
        default:
            out.character(byte);
            return out;
    }
}

key_codes key_decoder::end_csi(std::uint8_t final_byte) {
    key_codes out;
    const bool was_paste = in_paste_;
    state_ = in_paste_ ? state::paste : state::ground;
    const int first = param_count_ > 0 ? params_[0] : 0;
    const int modifier = param_count_ > 1 ? params_[1] : 1;
    // Replies (device attributes, mode reports, SGR mouse) carry a private
    // marker; with an intermediate byte it is no key either.
    if (private_marker_ || (intermediate_ && final_byte != '$')) return out;
    if (final_byte == '~' && (first == paste_start || first == paste_end)) {
        if (first == paste_end) {
            end_paste();
        } else {
            in_paste_ = true;
            state_ = state::paste;
        }
        return out;
    }
    if (was_paste) return out;  // a key inside a paste is no key
    if (final_byte == 'M' && param_count_ == 0) {
        start_sequence(state::mouse, started_ms_);  // three raw bytes follow
        return out;
    }
    if (final_byte == '~' || final_byte == '^' || final_byte == '$' || final_byte == '@') {
        // rxvt says the modifier with the final byte.
        const int implied = final_byte == '^'   ? 5
                            : final_byte == '$' ? 2
                            : final_byte == '@' ? 6
                                                : 0;
        for (const auto& k : numbered_keys)
            if (k.number == first)
                return meaning_with(k.meaning, implied != 0 ? implied : modifier);
        return out;
    }
    for (const lettered_key& k : csi_letters)
        if (k.final_byte == static_cast<char>(final_byte)) return meaning_with(k.meaning, modifier);
    return out;  // focus events, reports, keys DOS does not have
}

key_codes key_decoder::end_ss3(std::uint8_t final_byte) {
    key_codes out;
    state_ = in_paste_ ? state::paste : state::ground;
    if (in_paste_) return out;
    const int modifier = param_count_ > 0 ? params_[param_count_ - 1] : 1;
    for (const lettered_key& k : ss3_letters)
        if (k.final_byte == static_cast<char>(final_byte)) return meaning_with(k.meaning, modifier);
    for (const auto& k : ss3_keypad) {
        if (k.final_byte != static_cast<char>(final_byte) || param_count_ > 0) continue;
        out.character(static_cast<std::uint8_t>(k.character));
        return out;
    }
    return out;
}

key_codes key_decoder::feed(std::uint8_t byte, std::int64_t now_ms) {
    key_codes out;
    if (in_paste_ && now_ms - paste_byte_ms_ >= paste_silence_ms) end_paste();
    // A sequence that has waited longer than the delay was never one.
    if (pending() && now_ms - started_ms_ >= delay_ms_) out = idle(now_ms);
    const bool dropped = in_paste_ && dropping_paste_;
    auto add = [&out](const key_codes& more) {
        for (int i = 0; i < more.count && out.count < static_cast<int>(out.codes.size()); ++i)
            out.codes[out.count++] = more.codes[i];
    };
    const bool parameter_byte = byte >= 0x30 && byte <= 0x3F;
    switch (state_) {
        case state::ground:
        case state::paste:
            if (byte == esc) {
                start_sequence(state::escape, now_ms);
            } else if (byte >= 0x80) {
                if (text_.utf8) {
                    alt_character_ = false;
                    const int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : -1;
                    if (extra > 0 && byte < 0xF8) {
                        partial_ = byte & (0x3F >> extra);
                        continuation_left_ = extra;
                        in_paste_ = state_ == state::paste;
                        start_sequence(state::character, now_ms);
                    }
                } else if (byte >= 0xA0 && text_.high[byte - 0x80] != 0) {
                    text_character(text_.high[byte - 0x80], out);
                }
            } else {
                add(ground_byte(byte));
            }
            break;
        case state::escape:
            switch (byte) {
                case '[':
                    start_sequence(state::csi, started_ms_);
                    break;
                case 'O':
                    start_sequence(state::ss3, started_ms_);
                    break;
                case ']':
                case 'P':
                case '_':
                case '^':
                case 'X':
                    start_sequence(state::string, started_ms_);
                    break;
                case esc:
                    // Escape twice: the first is a key of its own.
                    if (!in_paste_) out.character(esc);
                    start_sequence(state::escape, now_ms);
                    break;
                default:
                    // Alt with a key: DOS has no use for it here, so it is
                    // dropped whole, a character of several bytes included.
                    state_ = in_paste_ ? state::paste : state::ground;
                    if (byte >= 0xC0 && text_.utf8) {
                        continuation_left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
                        alt_character_ = true;
                        start_sequence(state::character, started_ms_);
                    }
                    break;
            }
            break;
        case state::csi:
            if (++length_ > longest_sequence) {
                state_ = state::string;  // no key is this long: skip to its end
                break;
            }
            if (length_ == 1 && byte == '[') {
                state_ = state::linux_fkey;
            } else if (parameter_byte) {
                if (byte >= 0x3C) {
                    private_marker_ = true;
                } else if (byte == ';' || byte == ':') {
                    if (param_count_ < static_cast<int>(params_.size())) ++param_count_;
                    param_digits_ = false;
                } else if (byte <= '9') {
                    if (param_count_ == 0) param_count_ = 1;
                    int& p = params_[param_count_ - 1];
                    if (p < 100000) p = p * 10 + (byte - '0');
                    param_digits_ = true;
                }
            } else if (byte >= 0x20 && byte <= 0x2F) {
                // rxvt's Shift forms end in $ after one number; a mode report
                // has two and ends in $ y.
                if (byte == '$' && !private_marker_ && !intermediate_ && !in_paste_ &&
                    param_count_ <= 1) {
                    state_ = state::csi_dollar;
                } else {
                    intermediate_ = true;
                }
            } else if (byte >= 0x40 && byte <= 0x7E) {
                add(end_csi(byte));
            } else {
                state_ = in_paste_ ? state::paste : state::ground;  // not a sequence
                if (byte == esc) start_sequence(state::escape, now_ms);
            }
            break;
        case state::linux_fkey:
            state_ = in_paste_ ? state::paste : state::ground;
            if (!in_paste_ && byte >= 'A' && byte <= 'E')
                out.extended(static_cast<std::uint8_t>(scan::f1 + (byte - 'A')));
            break;
        case state::ss3:
            if (byte >= '0' && byte <= '9') {
                if (param_count_ == 0) param_count_ = 1;
                params_[param_count_ - 1] = params_[param_count_ - 1] * 10 + (byte - '0');
                if (++length_ > 8) state_ = in_paste_ ? state::paste : state::ground;
            } else if (byte == ';') {
                if (param_count_ < static_cast<int>(params_.size())) ++param_count_;
            } else {
                add(end_ss3(byte));
            }
            break;
        case state::string:
            if (byte == 0x07) state_ = in_paste_ ? state::paste : state::ground;
            if (byte == esc) state_ = state::string_escape;
            break;
        case state::string_escape:
            // ESC \ ends it; any other ESC inside a string is part of it,
            // except inside a paste, where ESC [ may be its end marker.
            if (byte == '\\') {
                state_ = in_paste_ ? state::paste : state::ground;
            } else if (in_paste_ && byte == '[') {
                start_sequence(state::csi, now_ms);
            } else {
                state_ = state::string;
            }
            break;
        case state::csi_dollar:
            if (byte == 'y') {
                state_ = state::ground;  // a mode report: a reply, dropped whole
                break;
            }
            add(end_csi('$'));
            add(feed(byte, now_ms));  // read afresh
            break;
        case state::mouse:
            if (++length_ >= 3) state_ = in_paste_ ? state::paste : state::ground;
            break;
        case state::character:
            if ((byte & 0xC0) != 0x80) {
                // A broken character: dropped, and the byte read afresh.
                state_ = in_paste_ ? state::paste : state::ground;
                alt_character_ = false;
                add(feed(byte, now_ms));
                break;
            }
            partial_ = (partial_ << 6) | (byte & 0x3F);
            if (--continuation_left_ == 0) {
                state_ = in_paste_ ? state::paste : state::ground;
                if (!alt_character_) text_character(partial_, out);
                alt_character_ = false;
            }
            break;
    }
    if (in_paste_) paste_byte_ms_ = now_ms;
    if (dropped) return {};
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
