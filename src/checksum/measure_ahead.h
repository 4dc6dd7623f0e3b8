// Measuring a file read ahead on a worker: the bytes folded as
// compute_file_crcs folds them, or the quick checksum of the first block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "checksum/checksums.h"
#include "checksum/fold.h"

namespace checksum {

struct ahead_measure {
    bool quick = false;  // only the first block, as compute_quick_crc reads it
    fold_state state{};
    bool first_seen = false;
    std::uint16_t crc3 = 0;
};

// A platform::byte_consumer over an ahead_measure.
void fold_read_ahead(void* measure, const std::uint8_t* bytes, std::size_t n);
// CRC1, CRC2 and CRC3 of what was folded (the quick checksum as CRC3, CRC1
// and CRC2 left for the caller, when quick).
void finish_read_ahead(const ahead_measure& measure, crc_set& values);

}  // namespace checksum
