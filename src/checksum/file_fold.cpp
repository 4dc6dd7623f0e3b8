/*
 * Feeds each run of bytes or zeros to the CRC fold and to the SHA-256 stream, and gives the
 * results out at the end. fold_run splits a run at the first block's end to take CRC3 there. Parts
 * folded separately are merged by join before finish.
 */
#include "checksum/file_fold.h"

#include <algorithm>

namespace checksum {

file_fold file_fold::first_block_only() {
    file_fold fold;
    fold.first_block_only_ = true;
    return fold;
}

file_fold file_fold::with_digest() {
    file_fold fold;
    fold.digest_asked_ = true;
    fold.digest_.start();
    return fold;
}

// Must come before the part's first byte: it sets the position only and does not move bytes
// already in the lanes.
void file_fold::start_at(std::uint64_t offset) {
    crcs_.position = offset;
}

void file_fold::bytes(const std::uint8_t* data, std::size_t n) {
    fold_run(data, n);
    digest_.bytes(data, n);
}

void file_fold::zeros(std::uint64_t n) {
    fold_run(nullptr, n);
    digest_.zeros(n);
}

void file_fold::fold_run(const std::uint8_t* data, std::uint64_t n) {
    constexpr auto block = static_cast<std::uint64_t>(crc3_block);
    const auto fold_any = [this](const std::uint8_t* from, std::uint64_t count) {
        if (from == nullptr) {
            fold_zeros(crcs_, count);
        } else {
            fold(crcs_, from, static_cast<std::size_t>(count));
        }
    };
    if (crcs_.position < block) {
        // At position 500 a run of 100 bytes gives a head of 12, which completes the block, and 88
        // bytes for the fold below.
        const std::uint64_t head = std::min(n, block - crcs_.position);
        fold_any(data, head);
        if (data != nullptr) data += head;
        n -= head;
        // Taken again after each run that begins inside the block, so the last one counts: at the
        // block's end, or at the end of a shorter file.
        crc3_ = folded_crc2(crcs_);
        crc3_taken_ = true;
    }
    if (!first_block_only_) fold_any(data, n);
}

void file_fold::join(const file_fold& part) {
    crcs_.sum += part.crcs_.sum;
    for (std::size_t j = 0; j < crcs_.lanes.size(); ++j) crcs_.lanes[j] ^= part.crcs_.lanes[j];
    // The furthest end is the file's length, which sets the CRC2 rotations: parts ending at 1024
    // and 1500 give 1500.
    crcs_.position = std::max(crcs_.position, part.crcs_.position);
    // Only the part at the start of the file goes through the first block.
    if (part.crc3_taken_) {
        crc3_ = part.crc3_;
        crc3_taken_ = true;
    }
}

void file_fold::finish(crc_set& values) const {
    values.crc3 = crc3_;
    if (first_block_only_) return;
    values.crc1 = folded_crc1(crcs_);
    values.crc2 = folded_crc2(crcs_);
}

}  // namespace checksum

namespace checksum {

bool file_fold::finish_digest(sha256_digest& digest) {
    digest.fill(0);
    return digest_asked_ && digest_.finish(digest);
}

}  // namespace checksum
