#include "checksum/measure_ahead.h"

#include <algorithm>

namespace checksum {

void fold_read_ahead(void* context, const std::uint8_t* bytes, std::size_t n) {
    auto& m = *static_cast<ahead_measure*>(context);
    if (m.quick) {
        std::uint16_t quick = 0;
        for (std::size_t i = 0; i < n && i < static_cast<std::size_t>(crc3_block); ++i)
            quick = rotxor16(quick, bytes[i]);
        m.crc3 = quick;
        return;
    }
    if (!m.first_seen) {
        // CRC3 covers the first block of the first read, as compute_file_crcs has it.
        m.first_seen = true;
        const std::size_t head = std::min<std::size_t>(n, crc3_block);
        fold(m.state, bytes, head);
        m.crc3 = folded_crc2(m.state);
        fold(m.state, bytes + head, n - head);
        return;
    }
    fold(m.state, bytes, n);
}

void finish_read_ahead(const ahead_measure& m, crc_set& values) {
    values.crc3 = m.crc3;
    if (m.quick) return;
    values.crc1 = folded_crc1(m.state);
    values.crc2 = folded_crc2(m.state);
}

}  // namespace checksum
