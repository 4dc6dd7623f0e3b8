// The administrator's configuration file: the data file, the drives and
// the masks to record and check, one setting a line:
//
//   # a comment
//   data file = /var/lib/sumwatch/CRC.DAT
//   drive U = /usr/lib/x86_64-linux-gnu   # names under it as U:\...
//   record = /usr/bin/*
//   record = /etc
//   exclude = /etc/adjtime
//
// Keys are not case sensitive; a value runs to the end of its line, or to
// a # that follows a space or a tab (a comment), its spaces around it
// dropped, and is a host path or a DOS path: a # within a word
// (/srv/a#b) is part of it. Nothing in it is ever run or expanded.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace driver {

// The configuration the packaged units and cron job read.
constexpr const char* default_configuration_file = "/etc/sumwatch/sumwatch.conf";

constexpr std::size_t longest_setting_line = 1023;
constexpr std::size_t most_masks = 64;
// What a file of settings may hold at most.
constexpr std::size_t longest_configuration = 64 * 1024;

using setting_value = std::array<char, longest_setting_line + 1>;

struct configuration {
    setting_value data_file{};  // empty: none given
    struct drive_setting {
        char letter;
        setting_value directory;
        int line;  // where it is set
    };
    std::array<drive_setting, 26> drives{};
    int drive_count = 0;
    std::array<setting_value, most_masks> masks{};
    int mask_count = 0;
    // What the walks over the masks pass over without a word.
    std::array<setting_value, most_masks> exclusions{};
    int exclusion_count = 0;
};

// Reads the settings of `text` (all of it: a zero byte is refused with its
// line) into `out`: 0, or the number of the first line it refuses, with why
// into `why`.
int parse_configuration(std::string_view text, configuration& out, char* why, std::size_t size);

}  // namespace driver
