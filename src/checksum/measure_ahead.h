// Measuring a file read ahead on a worker: the bytes folded as
// compute_file_crcs folds them, or the quick checksum of the first block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "checksum/checksums.h"
#include "checksum/fold.h"
#include "platform/read_ahead.h"

namespace checksum {

struct ahead_measure {
    bool quick = false;  // only the first block, as compute_quick_crc reads it
    fold_state state{};
    std::uint16_t crc3 = 0;
    // A large file read in parts: each part folded on its own, at its place.
    // The fold is linear, so the parts combine into the fold of the whole.
    std::array<fold_state, 16> parts{};
    std::array<bool, 16> part_seen{};
};

// A platform::byte_consumer over an ahead_measure (bytes null: zeros).
void fold_read_ahead(void* measure, const std::uint8_t* bytes, std::size_t n);
// A platform::part_consumer over an ahead_measure.
void fold_part_read_ahead(void* measure, int part, std::int64_t offset, const std::uint8_t* bytes,
                          std::size_t n);
// Sets up a job (named by the caller) to measure its file into `measure`: the
// whole file, read in parts when it is large, or the first block when `quick`.
void set_up_measuring(platform::read_ahead_job& job, ahead_measure& measure, bool quick);
// What a successful job measured: the size when opened, CRC1, CRC2 and CRC3
// (CRC3 only, when quick; CRC1 and CRC2 are left as they are).
void measured_values(const platform::read_ahead_job& job, const ahead_measure& measure,
                     crc_set& values);

// CRC1, CRC2 and CRC3 of what was folded (`parts` of them when read in parts) (the quick checksum
// as CRC3, CRC1 and CRC2 left for the caller, when quick).
void finish_read_ahead(const ahead_measure& measure, int parts, crc_set& values);

}  // namespace checksum
