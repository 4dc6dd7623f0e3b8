#include "batch/add_many.h"

#include <array>
#include <cstring>

#include "batch/walk.h"
#include "batch/work_window.h"
#include "crcfile/record_file.h"
#include "platform/dos_search.h"
#include "platform/keyboard.h"
#include "screen/file_dialog.h"
#include "screen/message.h"

namespace batch {
namespace {

struct add_labels {
    const char* error;
    const char* added;
    const char* updated;
    int bells_before_pause;  // besides the one when an error line is made
};
constexpr add_labels recursive_labels{"ERROR:    ", "ADDING:   ", "UPDATING: ", 1};
constexpr add_labels directory_labels{"ERROR:   ", "ADDED:   ", "UPDATED: ", 0};
constexpr const char* open_error_label = "CRC OPEN ERROR:";

bool run_goes_on(int result) {
    return result == 0 || result == 1 || result == -1;
}

// Records one file and reports it; false when Escape asks the run to stop.
bool add_one(work_window& window, const add_labels& labels, const char* path, int& result) {
    result = crcfile::record_file(path);
    const char* label = open_error_label;
    switch (result) {
        case -1:
            screen::ring_bell();
            label = labels.error;
            break;
        case 0:
            label = labels.added;
            break;
        case 1:
            label = labels.updated;
            break;
        default:
            break;
    }
    write_work_line(window, label, path);
    if (result == -1 && pause_on_error) {
        for (int i = 0; i < labels.bells_before_pause; ++i) screen::ring_bell();
        screen::press_any_key();
    }
    if (platform::key_waiting() && platform::read_key_code() == 27) return false;
    return true;
}

// Asks for the mask and opens the work window; false when the dialog gave no mask.
bool begin_run(screen::text_state& saved, char* mask, work_window& window) {
    screen::save_text_state(saved);
    if (screen::prompt_file_name(mask) != 0) {
        screen::restore_text_state(saved);
        return false;
    }
    open_work_window(window);
    return true;
}

void end_run(const screen::text_state& saved, work_window& window) {
    screen::press_any_key();
    close_work_window(window);
    screen::restore_text_state(saved);
}

}  // namespace

void add_files_recursive() {
    screen::text_state saved;
    std::array<char, screen::entry_capacity> mask;
    static work_window window;
    if (!begin_run(saved, mask.data(), window)) return;
    int start_flag = 1;
    int result = 0;
    static std::array<char, walk_path_capacity> path;
    while (run_goes_on(result)) {
        if (next_matching_file(start_flag, mask.data(), path.data()) != 0) break;
        if (!add_one(window, recursive_labels, path.data(), result)) break;
    }
    end_run(saved, window);
}

void add_files_in_directory() {
    screen::text_state saved;
    std::array<char, screen::entry_capacity> mask;
    static work_window window;
    if (!begin_run(saved, mask.data(), window)) return;
    const screen::path_parts parts = screen::split_path(mask.data());
    const std::size_t base_length = parts.drive_length + parts.directory_length;
    static std::array<char, walk_path_capacity> path;
    platform::find_block search;
    int found = platform::dos_find_first(mask.data(), platform::attr_read_only, search);
    while (found == 0) {
        std::memcpy(path.data(), mask.data(), base_length);
        std::strncpy(path.data() + base_length, search.name.data(), path.size() - base_length - 1);
        int result = 0;
        const bool escape_not_pressed = add_one(window, directory_labels, path.data(), result);
        if (!run_goes_on(result) || !escape_not_pressed) break;
        found = platform::dos_find_next(search);
    }
    end_run(saved, window);
}

}  // namespace batch
