// Arbitrary terminal input: every byte decoded into DOS codes (the time it
// arrives taken from the input too), and the codes typed into the file name
// dialog and the main menu.
#include <cstdint>
#include <cstring>

#include "driver/menu.h"
#include "screen/boxes.h"
#include "screen/file_dialog.h"
#include "terminal/headless_console.h"
#include "terminal/key_decoder.h"
#include "terminal/keyboard.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static platform::headless_console console;
    static bool ready = false;
    if (!ready) {
        console.keep_snapshots(false);
        console.on_idle_wait([] { return 27; });
        platform::install_console(console);
        screen::init_screen();
        ready = true;
    }
    platform::discard_queued_keys();
    platform::key_decoder decoder(25);
    std::int64_t now = 0;
    auto take = [](const platform::key_codes& k) {
        check(k.count >= 0 && k.count <= 4);
        for (int i = 0; i < k.count; ++i) {
            if (k.codes[i] == 0) {
                check(i + 1 < k.count);  // a scan code always follows the 0
                console.script_key(256 + k.codes[++i]);
            } else {
                console.script_key(k.codes[i]);
            }
        }
    };
    // Pairs of bytes: the byte, and how many milliseconds passed before it
    // (a second of silence at 255; the typed keys discarded at 254).
    for (std::size_t i = 0; i + 2 <= size && i < 2 * 400; i += 2) {
        if (data[i + 1] == 254) decoder.discard();
        now += data[i + 1] == 255 ? platform::paste_silence_ms : data[i + 1] % 40;
        take(decoder.feed(data[i], now));
    }
    // Quiet for longer than a paste and a begun sequence may be: nothing is
    // left open.
    take(decoder.idle(now + platform::paste_silence_ms + 25 + platform::cut_sequence_ms));
    check(!decoder.pending() && !decoder.in_paste());
    console.script_key(27);
    std::array<char, screen::entry_capacity> entry;
    const std::int16_t result = screen::prompt_file_name(entry.data());
    check(result >= -4 && result <= 0);
    check(std::strlen(entry.data()) <= 64);
    console.script_key(27);
    const std::int16_t chosen = driver::main_menu();
    check(chosen >= -1 && chosen <= 12);
    console.clear_script();
    platform::discard_queued_keys();
    return 0;
}
