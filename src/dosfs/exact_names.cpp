#include "dosfs/exact_names.h"

#include "dosfs/host_fs.h"

namespace platform {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An exact step typed as a name without an extension ends in a dot, which
// DOS ignores.
std::string_view without_dots(std::string_view step) {
    while (!step.empty() && step.back() == '.') step.remove_suffix(1);
    return step;
}

}  // namespace

bool is_exact_step(std::string_view step) {
    step = without_dots(step);
    if (step.size() < 3 || step[0] != exact_step_mark || step.size() % 2 == 0) return false;
    for (std::size_t i = 1; i < step.size(); ++i)
        if (hex_value(step[i]) < 0) return false;
    return true;
}

std::string exact_step_of(std::string_view host_name) {
    std::string step(1, exact_step_mark);
    for (const char c : host_name) {
        const auto byte = static_cast<unsigned char>(c);
        step += hex_digits[byte >> 4];
        step += hex_digits[byte & 15];
    }
    return step;
}

bool host_name_of_exact_step(std::string_view step, std::string& host_name) {
    if (!is_exact_step(step)) return false;
    step = without_dots(step);
    host_name.clear();
    for (std::size_t i = 1; i + 1 < step.size(); i += 2)
        host_name += static_cast<char>(hex_value(step[i]) * 16 + hex_value(step[i + 1]));
    // A zero byte or a slash is in no host name: such a step names nothing.
    return host_name.find('\0') == std::string::npos && host_name.find('/') == std::string::npos;
}

std::string spelt_name_of_step(std::string_view step) {
    std::string host_name;
    if (host_name_of_exact_step(step, host_name)) return host_name;
    return without_trailing_dots(step);
}

}  // namespace platform
