// The packed DOS date and time words of a moment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The DOS date and time words of a moment (seconds since 1970, UTC), clamped
// to the DOS range, seconds even.
void dos_time_words(std::int64_t seconds, std::uint16_t& date, std::uint16_t& time);

// The seconds since 1970 of a date and time in UTC, as the records keep them.
std::int64_t utc_seconds(int year, int month, int day, int hour, int minute, int second);
// A moment (seconds since 1970, UTC) as the local date and time a person
// reads, "YYYY-MM-DD HH:MM:SS", into `text` of `capacity` bytes.
void local_time_text(std::int64_t seconds, char* text, std::size_t capacity);

}  // namespace platform
