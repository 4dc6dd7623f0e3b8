/*
 * Turns the text of a configuration into its structure, or stops at the first line it refuses.
 * parse_configuration cuts the text into lines, drops blanks and comments and hands the rest to
 * take_setting, which splits it at the equals sign and finds the key in a table of handlers. A
 * handler stores the value and returns nullptr, or returns a text that goes back up to become the
 * message in `why`. Handlers copy without a length check, as the limit on the line is tested
 * before them.
 */
#include "driver/configuration.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "terminal/cp437.h"

namespace driver {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // A carriage return is dropped at the end only, so lines ending in CR LF read like those
    // ending in LF.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The value must be shorter than the array. A line has at most 1023 characters and the array holds
// 1024, so a zero from the fill always ends the string.
void copy_value(std::string_view value, setting_value& into) {
    into.fill('\0');
    std::memcpy(into.data(), value.data(), value.size());
}

// Each takes the value of its key (and the key, for the drive letter; the
// line it is on); a text saying why it refuses it, or nullptr.
const char* take_data_file(std::string_view, std::string_view value, configuration& c, int) {
    // An empty string can stand for "not set yet" because take_setting refuses empty values.
    if (c.data_file[0] != '\0') return "the data file is given twice";
    copy_value(value, c.data_file);
    return nullptr;
}

const char* take_record(std::string_view, std::string_view value, configuration& c, int) {
    if (c.mask_count == static_cast<int>(most_masks)) return "more than 64 record lines";
    copy_value(value, c.masks[static_cast<std::size_t>(c.mask_count++)]);
    return nullptr;
}

const char* take_exclude(std::string_view, std::string_view value, configuration& c, int) {
    if (c.exclusion_count == static_cast<int>(most_masks)) return "more than 64 exclude lines";
    copy_value(value, c.exclusions[static_cast<std::size_t>(c.exclusion_count++)]);
    return nullptr;
}

const char* take_drive(std::string_view key, std::string_view value, configuration& c, int line) {
    const std::string_view letter = trimmed(key.substr(5));
    if (letter.size() != 1 ||
        !((letter[0] >= 'A' && letter[0] <= 'Z') || (letter[0] >= 'a' && letter[0] <= 'z')))
        return "a drive is given as drive X = /directory";
    if (value[0] != '/') return "a drive's directory is an absolute host path";
    // Letters are kept in upper case, so u and U are the same drive. Refusing repeats also keeps
    // drive_count within the 26 places of the array.
    const char upper = letter[0] >= 'a' ? static_cast<char>(letter[0] - 32) : letter[0];
    for (int i = 0; i < c.drive_count; ++i)
        if (c.drives[static_cast<std::size_t>(i)].letter == upper) return "a drive is given twice";
    auto& drive = c.drives[static_cast<std::size_t>(c.drive_count++)];
    drive.letter = upper;
    drive.line = line;
    copy_value(value, drive.directory);
    return nullptr;
}

// The keys; "drive" is followed by its letter.
constexpr struct {
    std::string_view key;
    bool followed_by_letter;
    const char* (*take)(std::string_view key, std::string_view value, configuration& c, int line);
} settings[] = {
    {"data file", false, take_data_file},
    {"record", false, take_record},
    {"exclude", false, take_exclude},
    {"drive", true, take_drive},
};

// Takes one setting: why it is refused, or nullptr. `key` is what stands
// before the equals sign.
const char* take_setting(std::string_view line, int number, configuration& c,
                         std::string_view& key) {
    // Only the first equals sign splits the line: record = /a=b gives the value /a=b.
    const std::size_t equals = line.find('=');
    key = trimmed(line.substr(0, equals));
    if (equals == std::string_view::npos) return "a setting is key = value";
    const std::string_view value = trimmed(line.substr(equals + 1));
    if (value.empty()) return "the setting has no value";
    for (const auto& s : settings) {
        const std::string_view head = s.followed_by_letter ? key.substr(0, s.key.size()) : key;
        if (!same_ignoring_case(head, s.key)) continue;
        // The head alone would also match "drives". A space must follow it, so "drive U" goes to
        // its handler and "drives" ends as an unknown setting.
        if (s.followed_by_letter && (key.size() <= s.key.size() || key[s.key.size()] != ' '))
            continue;
        return s.take(key, value, c, number);
    }
    return "unknown setting";
}

// The line without its comment: from a # at its start or after a space
// or a tab. A # within a word, as a path may hold one, is part of it.
std::string_view without_comment(std::string_view line) {
    // In `/srv/a#b # note` the first # follows a letter and is passed over; the second follows a
    // space, so `/srv/a#b` is left.
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
            return trimmed(line.substr(0, i));
    return line;
}

}  // namespace

int parse_configuration(std::string_view text, configuration& out, char* why, std::size_t size) {
    // Nothing of an earlier configuration stays in `out`. After a refusal it still holds the
    // settings of the lines before the refused one.
    out = configuration{};
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        // A newline at the very end leaves the text empty, so it does not count as one more line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (raw.size() > longest_setting_line) {
            std::snprintf(why, size, "the line is longer than %zu characters",
                          longest_setting_line);
            return number;
        }
        // Values are kept as zero-terminated strings, where a zero byte would silently cut off the
        // rest.
        if (raw.find('\0') != std::string_view::npos) {
            std::snprintf(why, size, "the line holds a zero byte");
            return number;
        }
        const std::string_view line = without_comment(trimmed(raw));
        if (line.empty()) continue;
        std::string_view key;
        if (const char* refused = take_setting(line, number, out, key)) {
            // The key as typed, as glyphs: a line of the file may hold any byte.
            const std::string shown_key = platform::cp437_to_locale(std::string(key).c_str());
            if (std::strcmp(refused, "unknown setting") == 0) {
                std::snprintf(why, size, "unknown setting '%s'", shown_key.c_str());
            } else {
                std::snprintf(why, size, "%s", refused);
            }
            return number;
        }
    }
    return 0;
}

}  // namespace driver
