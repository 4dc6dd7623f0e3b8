/*
 * Converts moments between seconds since 1970, packed DOS date and time words, calendar fields in
 * UTC and printable local time. The functions share no state and use the reentrant library
 * conversions, writing only to what the caller passes.
 */
#include "dosfs/dos_time.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace platform {

void dos_time_words(std::int64_t seconds, std::uint16_t& date, std::uint16_t& time) {
    // DOS dates run from 1980 to 2107; the time is kept in UTC, so a change of
    // time zone never makes an unchanged file look changed.
    constexpr std::time_t first = 315532800;  // 1980-01-01 00:00:00
    // The upper bound is even because the time word counts two-second steps; it packs to 0xFF9F
    // and 0xBF7D.
    constexpr std::time_t last = 4354819198;  // 2107-12-31 23:59:58
    const std::time_t t = std::clamp<std::time_t>(seconds, first, last);
    struct tm parts;
    gmtime_r(&t, &parts);
    // Years count from 1980 in seven bits, so the clamp keeps them within 0 to 127; 1980-01-01
    // packs to 0x0021.
    date = static_cast<std::uint16_t>(((parts.tm_year - 80) << 9) | ((parts.tm_mon + 1) << 5) |
                                      parts.tm_mday);
    time = static_cast<std::uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) |
                                      (parts.tm_sec / 2));
}

std::int64_t utc_seconds(int year, int month, int day, int hour, int minute, int second) {
    struct tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // Fields out of range are carried over: month 13 becomes January of the next year.
    return static_cast<std::int64_t>(timegm(&parts));
}

void local_time_text(std::int64_t seconds, char* text, std::size_t capacity) {
    const auto t = static_cast<std::time_t>(seconds);
    struct tm parts {};
    if (localtime_r(&t, &parts) == nullptr) {
        std::snprintf(text, capacity, "%lld", static_cast<long long>(seconds));
        return;
    }
    std::snprintf(text, capacity, "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

}  // namespace platform
