// The packed DOS date and time words of a moment.
#pragma once

#include <cstdint>

namespace platform {

// The DOS date and time words of a moment (seconds since 1970, UTC), clamped
// to the DOS range, seconds even.
void dos_time_words(std::int64_t seconds, std::uint16_t& date, std::uint16_t& time);

}  // namespace platform
