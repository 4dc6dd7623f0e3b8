// Arbitrary terminal input: every key report decoded into DOS codes, and the
// codes typed into the file name dialog and the main menu.
#include <cstdint>
#include <cstring>

#include "driver/menu.h"
#include "platform/headless_console.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "screen/boxes.h"
#include "screen/file_dialog.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static platform::headless_console console;
    static const platform::key_map map = [] {
        platform::key_map m = platform::standard_key_map();
        m.add(0x1000, platform::scan::ctrl_pgup);
        return m;
    }();
    static bool ready = false;
    if (!ready) {
        console.keep_snapshots(false);
        console.on_idle_wait([] { return 27; });
        platform::install_console(console);
        screen::init_screen();
        ready = true;
    }
    platform::discard_queued_keys();
    for (std::size_t i = 0; i + 4 <= size && i < 4 * 200; i += 4) {
        const bool is_key = (data[i] & 1) != 0;
        const std::uint32_t value =
            (static_cast<std::uint32_t>(data[i + 1]) << 16) | (data[i + 2] << 8) | data[i + 3];
        const platform::decoded_key k = platform::decode_key(map, is_key, value);
        check(k.count >= 0 && k.count <= 2);
        if (k.count == 1) check(k.codes[0] != 0);
        if (k.count == 2) check(k.codes[0] == 0);
        if (k.count == 2) {
            console.script_key(256 + k.codes[1]);
        } else if (k.count == 1) {
            console.script_key(k.codes[0]);
        }
    }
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
