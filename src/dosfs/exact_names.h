// A step of a DOS path that names one host entry by its exact host name:
// for a name no DOS name can stand for (one that another entry of its
// directory shares ignoring case, one ending in a dot or a space, one
// holding a backslash or bytes that are not UTF-8). The step is `|` and the
// name's bytes in upper-case hexadecimal (`mail` beside `Mail` is
// `|6D61696C`): `|` is in no DOS name, the step survives upper-casing, and
// it matches only the entry spelt exactly so, never one ignoring case.
#pragma once

#include <string>
#include <string_view>

namespace platform {

constexpr char exact_step_mark = '|';

// True when a path step (no separator) is an exact host name step.
bool is_exact_step(std::string_view step);
// The exact step of a host name.
std::string exact_step_of(std::string_view host_name);
// The host name an exact step spells; false when `step` is not one.
bool host_name_of_exact_step(std::string_view step, std::string& host_name);
// The name a path step stands for when it is not there: an exact step's
// host name, or the step without the trailing dots DOS ignores.
std::string spelt_name_of_step(std::string_view step);

}  // namespace platform
