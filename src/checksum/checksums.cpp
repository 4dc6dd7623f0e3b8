#include "checksum/checksums.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "checksum/fold.h"
#include "platform/dos_files.h"
#include "platform/keyboard.h"
#include "screen/message.h"

namespace checksum {
namespace {

// One buffer for every measurement: large reads cost far less than 512-byte
// ones and give the same values.
constexpr std::size_t read_buffer_size = 1 << 20;
alignas(64) std::array<std::uint8_t, read_buffer_size> read_buffer;

// Keeps the screen live while a large file is read (about every 25 ms), and
// tells when a stop request came: the measuring then ends within the file.
struct responsiveness {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    bool stop_asked() {
        if (platform::termination_requested() != 0) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - last >= std::chrono::milliseconds(25)) {
            last = now;
            platform::keep_responsive();
        }
        return platform::take_queued_escape();
    }
};

void fold_any(fold_state& state, const std::uint8_t* bytes, std::uint64_t n) {
    if (bytes == nullptr) {
        fold_zeros(state, n);
    } else {
        fold(state, bytes, static_cast<std::size_t>(n));
    }
}

}  // namespace

void fold_file_run(fold_state& state, std::uint16_t& crc3, const std::uint8_t* bytes,
                   std::uint64_t n) {
    constexpr auto block = static_cast<std::uint64_t>(crc3_block);
    if (state.position < block) {
        const std::uint64_t head = std::min(n, block - state.position);
        fold_any(state, bytes, head);
        if (bytes != nullptr) bytes += head;
        n -= head;
        crc3 = folded_crc2(state);
    }
    fold_any(state, bytes, n);
}

int compute_file_crcs(int handle, std::uint16_t& crc1, std::uint16_t& crc2, std::uint16_t& crc3,
                      std::int64_t& size) {
    size = platform::dos_file_length(handle);
    fold_state state;
    crc1 = crc2 = crc3 = 0;
    // The checksums cover the bytes that the size counts: reading stops at the
    // length (or an earlier end), so a file that grows while it is read is
    // measured as it stood when its length was taken.
    std::int64_t left = size < 0 ? std::numeric_limits<std::int64_t>::max() : size;
    responsiveness live;
    while (left > 0) {
        if (live.stop_asked()) return measuring_stopped;
        std::int64_t hole = 0, data = 0;
        if (platform::dos_data_run(handle, left, hole, data) != 0) return -1;
        if (hole == 0 && data == 0) break;
        fold_file_run(state, crc3, nullptr, static_cast<std::uint64_t>(hole));
        left -= hole;
        while (data > 0) {
            const auto want = static_cast<unsigned long>(
                std::min<std::int64_t>(data, static_cast<std::int64_t>(read_buffer.size())));
            const long got = platform::dos_read(handle, read_buffer.data(), want);
            if (got < 0) return -1;
            if (got == 0) {
                left = 0;
                break;
            }
            fold_file_run(state, crc3, read_buffer.data(), static_cast<std::uint64_t>(got));
            data -= got;
            left -= got;
            platform::after_measured_block();
            if (data > 0 && live.stop_asked()) return measuring_stopped;
        }
    }
    crc1 = folded_crc1(state);
    crc2 = folded_crc2(state);
    return 0;
}

int compute_quick_crc(int handle, std::uint16_t&, std::uint16_t&, std::uint16_t& crc3,
                      std::int64_t& size) {
    size = platform::dos_file_length(handle);
    const long got = platform::dos_read(handle, read_buffer.data(), crc3_block);
    if (got < 0) return -1;
    std::uint16_t quick = 0;
    for (long i = 0; i < got; ++i) quick = rotxor16(quick, read_buffer[i]);
    crc3 = quick;
    return 0;
}

int get_file_date_time(int handle, std::int16_t& day, std::int16_t& month, std::int16_t& year,
                       std::int16_t& hour, std::int16_t& minute, std::int16_t& second) {
    std::uint16_t d = 0, t = 0;
    if (platform::dos_get_file_time(handle, d, t) != 0) {
        screen::show_problem(screen::problem_kind::file, "Error obtaining file date and time.");
        return -1;
    }
    unpack_date_time(d, t, day, month, year, hour, minute, second);
    return 0;
}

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
