// Measuring a file read ahead on a worker: its bytes folded as
// compute_file_crcs folds them (the same file_fold), or the quick checksum
// of the first block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "checksum/checksums.h"
#include "checksum/file_fold.h"
#include "dosfs/read_ahead.h"

namespace checksum {

struct ahead_measure {
    file_fold whole{};
    // A large file read in parts: each part folded on its own, at its place,
    // and joined into the fold of the whole at the end.
    std::array<file_fold, 16> parts{};
    std::array<bool, 16> part_seen{};
};

// A platform::byte_consumer over an ahead_measure (bytes null: zeros).
void fold_read_ahead(void* measure, const std::uint8_t* bytes, std::size_t n);
// A platform::part_consumer over an ahead_measure.
void fold_part_read_ahead(void* measure, int part, std::int64_t offset, const std::uint8_t* bytes,
                          std::size_t n);
// Sets up a job (named by the caller) to measure its file into `measure`: the
// whole file, read in parts when it is large, or the first block when `quick`.
// With `digest`, the SHA-256 of the content is taken in the same pass; that
// digest is sequential, so such a file is never read in parts (one worker
// reads it, the others go on with the next files).
void set_up_measuring(platform::read_ahead_job& job, ahead_measure& measure, bool quick,
                      bool digest = false);
// What a successful job measured: the size when opened, CRC1, CRC2 and CRC3
// (CRC3 only, when quick; CRC1 and CRC2 are left as they are).
void measured_values(const platform::read_ahead_job& job, const ahead_measure& measure,
                     crc_set& values);
// The SHA-256 a successful job set up with `digest` took: false when none.
bool measured_digest(ahead_measure& measure, sha256_digest& digest);

}  // namespace checksum
