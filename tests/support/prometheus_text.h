// A reader of the Prometheus text exposition format, as node_exporter's
// textfile collector takes it: what a file says, or why it would be refused.
#pragma once

#include <map>
#include <string>

namespace test_support {

struct exposition {
    std::string error;                         // empty: the text is well formed
    std::map<std::string, double> samples;     // unlabelled samples by name
    std::map<std::string, std::string> types;  // # TYPE of each family
    std::map<std::string, std::string> helps;  // # HELP of each family
};

// Reads the whole text: every line a comment, a HELP or TYPE line, or a
// sample (name, optional labels, value, optional timestamp); names valid;
// at most one HELP and one TYPE a family, its TYPE before its samples,
// each family's lines together; the text ends with a newline.
exposition read_exposition(const std::string& text);

}  // namespace test_support
