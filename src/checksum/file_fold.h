// The one fold of a file's bytes: everything measuring a file gives is taken
// here, in one pass, whoever reads the bytes (the main thread or a worker,
// the whole file or a part of it). CRC1 and CRC2 cover the whole file, CRC3
// its first block; the quick check's checksum is that same CRC3 of the first
// block alone. A new value of the content is one more member of this class,
// fed by `bytes` and `zeros` and given out by `finish`. The SHA-256 of the
// content is one such member, taken only when asked for (with_digest): it is
// sequential, so a fold that takes it is never split into parts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "checksum/fold.h"
#include "checksum/sha256.h"

namespace checksum {

struct crc_set {
    std::int64_t size;
    std::uint16_t crc1, crc2, crc3;
};

// The bytes CRC3 covers: the first block.
constexpr int crc3_block = 512;

class file_fold {
  public:
    file_fold() = default;
    // Only the first block counts, as the quick check reads it.
    static file_fold first_block_only();
    // The whole file, with the SHA-256 of its content besides the CRCs.
    static file_fold with_digest();
    // A part of a file folded on its own starts at its place in the file, so
    // that each byte goes to the lane of its place in the whole file.
    void start_at(std::uint64_t offset);
    // The next n bytes of the file.
    void bytes(const std::uint8_t* data, std::size_t n);
    // The next n bytes are zeros (a hole): folded without being read.
    void zeros(std::uint64_t n);
    // Takes in a part folded on its own (start_at); the parts together make
    // the fold of the whole, in any order: the fold is linear. The first
    // block lies in one part.
    void join(const file_fold& part);
    // CRC1, CRC2 and CRC3 of what was folded; for the first block only, the
    // quick checksum as CRC3, with CRC1 and CRC2 left as they are. A file
    // shorter than a block has its CRC2 as CRC3.
    void finish(crc_set& values) const;
    // The SHA-256 of everything folded, holes as the zeros they hold: false
    // when none was asked for, or OpenSSL failed. Spends the digest.
    bool finish_digest(sha256_digest& digest);
    bool takes_digest() const { return digest_.started(); }

  private:
    // Folds one run, `n` bytes or (data null) n zeros, taking CRC3 where the
    // fold reaches the end of the first block.
    void fold_run(const std::uint8_t* data, std::uint64_t n);

    bool first_block_only_ = false;
    fold_state crcs_{};
    std::uint16_t crc3_ = 0;
    bool crc3_taken_ = false;  // the fold went through the first block
    sha256_stream digest_;
    bool digest_asked_ = false;
};

}  // namespace checksum
