#include "dosfs/dos_time.h"

#include <time.h>

#include <algorithm>
#include <ctime>

namespace platform {

void dos_time_words(std::int64_t seconds, std::uint16_t& date, std::uint16_t& time) {
    // DOS dates run from 1980 to 2107; the time is kept in UTC, so a change of
    // time zone never makes an unchanged file look changed.
    constexpr std::time_t first = 315532800;  // 1980-01-01 00:00:00
    constexpr std::time_t last = 4354819198;  // 2107-12-31 23:59:58
    const std::time_t t = std::clamp<std::time_t>(seconds, first, last);
    struct tm parts;
    gmtime_r(&t, &parts);
    date = static_cast<std::uint16_t>(((parts.tm_year - 80) << 9) | ((parts.tm_mon + 1) << 5) |
                                      parts.tm_mday);
    time = static_cast<std::uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) |
                                      (parts.tm_sec / 2));
}

}  // namespace platform
