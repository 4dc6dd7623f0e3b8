// The checksum kernels. CRC2 is linear over GF(2) and sixteen one-bit
// rotations are the identity, so a byte's share of CRC2 depends only on its
// distance from the end modulo 16: the bytes are folded by position modulo
// 16 with wide XORs and combined with rotations at the end. CRC1 is a sum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace checksum {

struct fold_state {
    std::uint64_t sum = 0;                 // of every byte
    std::array<std::uint8_t, 16> lanes{};  // XOR of the bytes at positions = j (mod 16)
    std::uint64_t position = 0;            // bytes folded so far
};

// The vector kernels exist where the target has them; elsewhere (arm64 ...)
// every fold is the portable one.
#if defined(__x86_64__) || defined(__i386__)
#define SUMWATCH_X86_KERNELS 1
#else
#define SUMWATCH_X86_KERNELS 0
#endif

// The reference: one byte at a time.
void fold_portable(fold_state& state, const std::uint8_t* data, std::size_t length);
// The fastest kernel this processor runs (AVX2, else SSE2); the same values.
void fold(fold_state& state, const std::uint8_t* data, std::size_t length);
#if SUMWATCH_X86_KERNELS
void fold_sse2(fold_state& state, const std::uint8_t* data, std::size_t length);
void fold_avx2(fold_state& state, const std::uint8_t* data, std::size_t length);
bool processor_has_avx2();
#endif

// Folds `length` zero bytes, as a hole holds. A zero adds nothing to the sum
// and XORs nothing into its lane: only the position moves on, and with it
// the rotations that every earlier byte's share of CRC2 still undergoes.
void fold_zeros(fold_state& state, std::uint64_t length);

// CRC1 and CRC2 of the bytes folded so far, started from 0.
std::uint16_t folded_crc1(const fold_state& state);
std::uint16_t folded_crc2(const fold_state& state);

}  // namespace checksum
