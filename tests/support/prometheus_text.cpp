/*
 * Reads the text line by line, sorting each line into help, type or sample, and keeps the first
 * error with its line number. Recording an error doesn't leave the loop body: the rest of that
 * line is still worked through, and the loop ends before the next one. The name of the current
 * family and the set of finished ones carry the grouping rule from line to line.
 */
#include "support/prometheus_text.h"

#include <cstdlib>
#include <set>
#include <sstream>

namespace test_support {
namespace {

// A digit may stand anywhere but first: "a1" passes, "1a" does not.
bool valid_name(const std::string& name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// NaN and the infinities pass without touching `value`, so the caller keeps the 0 it began with.
bool valid_value(const std::string& text, double& value) {
    if (text == "NaN" || text == "+Inf" || text == "-Inf") return true;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The whole text must be consumed, so "1x" fails. The test for empty text is needed because
    // strtod then stops at the terminating null, which looks like success.
    return !text.empty() && *end == '\0';
}

}  // namespace

exposition read_exposition(const std::string& text) {
    exposition out;
    if (text.empty() || text.back() != '\n') {
        out.error = "the text does not end with a newline";
        return out;
    }
    std::istringstream lines(text);
    std::string line, family_now;
    std::set<std::string> families_done;
    int number = 0;
    const auto fail = [&](const std::string& why) {
        // Later errors on the same line may only follow from the first, so they don't replace it.
        if (out.error.empty()) out.error = "line " + std::to_string(number) + ": " + why;
    };
    // A family's lines must stand together.
    const auto enter_family = [&](const std::string& name) {
        // For families a, b, a: entering b puts a among the finished ones, so the third step finds
        // it there and reports a split.
        if (name == family_now) return;
        if (families_done.count(name) != 0) fail(name + " is split");
        if (!family_now.empty()) families_done.insert(family_now);
        family_now = name;
    };
    while (std::getline(lines, line) && out.error.empty()) {
        ++number;
        if (line.empty()) continue;
        if (line[0] == '#') {
            std::istringstream words(line.substr(1));
            std::string keyword, name;
            words >> keyword >> name;
            if (keyword != "HELP" && keyword != "TYPE") continue;  // a comment
            if (!valid_name(name)) fail("a bad name '" + name + "'");
            enter_family(name);
            std::string rest;
            // Skips the blanks after the name but keeps those within the text. With nothing after
            // the name, `rest` stays empty, which a HELP may have but a TYPE may not.
            std::getline(words >> std::ws, rest);
            if (keyword == "HELP") {
                if (out.helps.count(name) != 0) fail("a second HELP for " + name);
                out.helps[name] = rest;
                continue;
            }
            static const std::set<std::string> types = {"counter", "gauge", "histogram", "summary",
                                                        "untyped"};
            if (types.count(rest) == 0) fail("an unknown type '" + rest + "'");
            if (out.types.count(name) != 0) fail("a second TYPE for " + name);
            // Works because each sample is stored as soon as its line is read.
            if (out.samples.count(name) != 0) fail("the TYPE of " + name + " after its samples");
            out.types[name] = rest;
            continue;
        }
        std::size_t end = line.find_first_of(" {");
        // A line with neither blank nor brace is taken whole as the name; its value is then empty
        // and refused below.
        const std::string name = line.substr(0, end);
        if (!valid_name(name)) fail("a bad name '" + name + "'");
        enter_family(name);
        if (end != std::string::npos && line[end] == '{') {
            const std::size_t close = line.find('}', end);
            if (close == std::string::npos) fail("labels without their end");
            // In `up{job="a"} 1 1700` this moves past the brace, leaving 1 as the value and 1700
            // as the timestamp. Without a closing brace npos + 1 wraps to 0, so the substr below
            // stays in range.
            end = close + 1;
        }
        std::istringstream words(end == std::string::npos ? "" : line.substr(end));
        std::string value_text, timestamp, more;
        words >> value_text >> timestamp >> more;
        double value = 0;
        if (!valid_value(value_text, value)) fail("a bad value '" + value_text + "'");
        if (!more.empty()) fail("more after the timestamp");
        if (!timestamp.empty() && timestamp.find_first_not_of("-0123456789") != std::string::npos)
            fail("a bad timestamp '" + timestamp + "'");
        out.samples[name] = value;
    }
    return out;
}

}  // namespace test_support
