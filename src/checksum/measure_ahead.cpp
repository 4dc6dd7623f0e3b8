#include "checksum/measure_ahead.h"

#include <algorithm>

namespace checksum {

void fold_read_ahead(void* context, const std::uint8_t* bytes, std::size_t n) {
    auto& m = *static_cast<ahead_measure*>(context);
    if (m.quick) {
        std::uint16_t quick = 0;
        for (std::size_t i = 0; i < n && i < static_cast<std::size_t>(crc3_block); ++i)
            quick = rotxor16(quick, bytes == nullptr ? 0 : bytes[i]);
        m.crc3 = quick;
        return;
    }
    fold_file_run(m.state, m.crc3, bytes, n);
}

void fold_part_read_ahead(void* context, int part, std::int64_t offset, const std::uint8_t* bytes,
                          std::size_t n) {
    auto& m = *static_cast<ahead_measure*>(context);
    fold_state& state = m.parts[static_cast<std::size_t>(part)];
    if (!m.part_seen[static_cast<std::size_t>(part)]) {
        // Each byte goes to the lane of its place in the whole file; only the
        // first part reaches the end of the first block, and takes CRC3.
        m.part_seen[static_cast<std::size_t>(part)] = true;
        state.position = static_cast<std::uint64_t>(offset);
    }
    fold_file_run(state, m.crc3, bytes, n);
}

void finish_read_ahead(const ahead_measure& m, int parts, crc_set& values) {
    values.crc3 = m.crc3;
    if (m.quick) return;
    fold_state whole = m.state;
    if (parts > 1) {
        whole = fold_state{};
        for (int p = 0; p < parts; ++p) {
            if (!m.part_seen[static_cast<std::size_t>(p)]) continue;
            const fold_state& s = m.parts[static_cast<std::size_t>(p)];
            whole.sum += s.sum;
            for (std::size_t j = 0; j < whole.lanes.size(); ++j) whole.lanes[j] ^= s.lanes[j];
            whole.position = std::max(whole.position, s.position);
        }
    }
    values.crc1 = folded_crc1(whole);
    values.crc2 = folded_crc2(whole);
}

void set_up_measuring(platform::read_ahead_job& job, ahead_measure& measure, bool quick) {
    measure = ahead_measure{};
    measure.quick = quick;
    job.limit = quick ? crc3_block : -1;
    job.consume = fold_read_ahead;
    job.consume_part = fold_part_read_ahead;
    job.split_from = platform::read_ahead_split_size();
    job.parts = 0;
    job.context = &measure;
}

void measured_values(const platform::read_ahead_job& job, const ahead_measure& measure,
                     crc_set& values) {
    values.size = job.result.size;
    finish_read_ahead(measure, job.parts, values);
}

}  // namespace checksum
