#include "checksum/checksums.h"

#include <algorithm>
#include <array>
#include <limits>

#include "checksum/file_fold.h"
#include "dosfs/dos_io.h"
#include "dosfs/measured_files.h"
#include "report/messages.h"
#include "report/user_stop.h"

namespace checksum {
namespace {

// One buffer for every measurement: large reads cost far less than 512-byte
// ones and give the same values.
constexpr std::size_t read_buffer_size = 1 << 20;
alignas(64) std::array<std::uint8_t, read_buffer_size> read_buffer;

}  // namespace

int compute_file_crcs(int handle, crc_set& values, sha256_digest* digest) {
    const std::int64_t size = platform::dos_file_length(handle);
    values = {.size = size, .crc1 = 0, .crc2 = 0, .crc3 = 0};
    file_fold fold = digest != nullptr ? file_fold::with_digest() : file_fold{};
    // The checksums cover the bytes that the size counts: reading stops at the
    // length (or an earlier end), so a file that grows while it is read is
    // measured as it stood when its length was taken.
    std::int64_t left = size < 0 ? std::numeric_limits<std::int64_t>::max() : size;
    report::stop_check live;
    while (left > 0) {
        if (live.stop_asked()) return measuring_stopped;
        std::int64_t hole = 0, data = 0;
        if (platform::dos_data_run(handle, left, hole, data) != 0) return -1;
        if (hole == 0 && data == 0) break;
        // A hole costs the digest what read bytes cost: a span at a time.
        while (hole > 0) {
            if (live.stop_asked()) return measuring_stopped;
            const std::int64_t span = std::min(hole, platform::stop_check_span);
            fold.zeros(static_cast<std::uint64_t>(span));
            platform::after_measured_run(static_cast<std::uint64_t>(span));
            hole -= span;
            left -= span;
        }
        while (data > 0) {
            const auto want = static_cast<unsigned long>(
                std::min<std::int64_t>(data, static_cast<std::int64_t>(read_buffer.size())));
            const long got = platform::dos_read(handle, read_buffer.data(), want);
            if (got < 0) return -1;
            if (got == 0) {
                left = 0;
                break;
            }
            fold.bytes(read_buffer.data(), static_cast<std::size_t>(got));
            platform::after_measured_run(static_cast<std::uint64_t>(got));
            data -= got;
            left -= got;
            platform::after_measured_block();
            if (data > 0 && live.stop_asked()) return measuring_stopped;
        }
    }
    fold.finish(values);
    if (digest != nullptr && !fold.finish_digest(*digest)) return -1;
    return 0;
}

// The fold counts from position 0, so the handle must stand at the start of the file. The size is
// stored even when the read then fails.
int compute_quick_crc(int handle, crc_set& values) {
    values.size = platform::dos_file_length(handle);
    const long got = platform::dos_read(handle, read_buffer.data(), crc3_block);
    if (got < 0) return -1;
    file_fold fold = file_fold::first_block_only();
    fold.bytes(read_buffer.data(), static_cast<std::size_t>(got));
    fold.finish(values);
    return 0;
}

int get_file_date_time(int handle, std::int16_t& day, std::int16_t& month, std::int16_t& year,
                       std::int16_t& hour, std::int16_t& minute, std::int16_t& second) {
    std::uint16_t d = 0, t = 0;
    if (platform::dos_get_file_time(handle, d, t) != 0) {
        report::show_problem(report::problem_kind::file, "Error obtaining file date and time.");
        return -1;
    }
    unpack_date_time(d, t, day, month, year, hour, minute, second);
    return 0;
}

// Seconds are kept in steps of two. For example d = 22639 gives 15, 3 and 2024 (44 + 1980), and t
// = 28079 gives 13:45:30. Fields are not range-checked, so a month of 0 passes through.
void unpack_date_time(std::uint16_t d, std::uint16_t t, std::int16_t& day, std::int16_t& month,
                      std::int16_t& year, std::int16_t& hour, std::int16_t& minute,
                      std::int16_t& second) {
    second = static_cast<std::int16_t>((t & 31) * 2);
    minute = static_cast<std::int16_t>((t >> 5) & 63);
    hour = static_cast<std::int16_t>((t >> 11) & 31);
    day = static_cast<std::int16_t>(d & 31);
    month = static_cast<std::int16_t>((d >> 5) & 15);
    year = static_cast<std::int16_t>(((d >> 9) & 127) + 1980);
}

}  // namespace checksum
