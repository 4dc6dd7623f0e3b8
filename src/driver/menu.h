// The selection widget and the main menu.
#pragma once

#include <array>
#include <cstdint>

#include "batch/program_state.h"

namespace driver {

// Shows the items (ended by an empty string) under the title; returns the
// index of the item taken, or -1 for Escape. The screen and the text state
// are as they were on return.
std::int16_t menu_select(const char* const* items, const char* title);
std::int16_t main_menu();

extern const char* const main_menu_title;

// One line of the main menu and the command it runs; nullptr: Exit.
struct menu_command {
    const char* line;
    void (*run)(batch::program_state& program);
};
extern const std::array<menu_command, 13> main_menu_commands;
// The menu's lines, as menu_select takes them: ended by an empty string.
extern const std::array<const char*, 14> main_menu_items;

}  // namespace driver
