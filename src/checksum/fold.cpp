/*
 * Folds bytes into a running sum and sixteen XOR lanes, from which folded_crc1 and folded_crc2
 * derive the checksums. Each vector kernel works in three steps: single bytes up to a lane
 * boundary, wide blocks, then single bytes for the rest. All kernels leave the same state, so
 * successive calls may use different ones, and data may be cut anywhere between calls. On x86,
 * fold picks the kernel at run time; elsewhere it is the portable loop.
 */
#include "checksum/fold.h"

#if SUMWATCH_X86_KERNELS
#include <immintrin.h>
#endif

namespace checksum {
namespace {

std::uint16_t rotate_right(std::uint16_t value, unsigned by) {
    by &= 15;
    if (by == 0) return value;
    return static_cast<std::uint16_t>((value >> by) | (value << (16 - by)));
}

// Folds single bytes until the position is a multiple of 16, so that byte k
// of a vector register always stands for lane k.
std::size_t align_to_lanes(fold_state& state, const std::uint8_t* data, std::size_t length) {
    // From position 5, eleven bytes go through here, or fewer if the data ends first. The count
    // returned is where the vector loop starts.
    std::size_t i = 0;
    while (i < length && (state.position & 15) != 0) {
        state.sum += data[i];
        state.lanes[state.position & 15] ^= data[i];
        ++state.position;
        ++i;
    }
    return i;
}

void fold_tail(fold_state& state, const std::uint8_t* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        state.sum += data[i];
        state.lanes[state.position & 15] ^= data[i];
        ++state.position;
    }
}

}  // namespace

void fold_portable(fold_state& state, const std::uint8_t* data, std::size_t length) {
    fold_tail(state, data, length);
}

#if SUMWATCH_X86_KERNELS

// Inputs too short for a 64-byte block pass through the vector part with all registers zero and
// are folded wholly by the two byte loops.
void fold_sse2(fold_state& state, const std::uint8_t* data, std::size_t length) {
    std::size_t i = align_to_lanes(state, data, length);
    const std::size_t vector_start = i;
    __m128i x0 = _mm_setzero_si128(), x1 = x0, x2 = x0, x3 = x0;
    __m128i s0 = x0, s1 = x0;
    const __m128i zero = _mm_setzero_si128();
    // Four registers take 16 bytes each. As 64 is a multiple of 16, byte k of each one belongs to
    // lane k in every round, so they can be kept apart here and XORed together after the loop.
    for (; i + 64 <= length; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 48));
        x0 = _mm_xor_si128(x0, a);
        x1 = _mm_xor_si128(x1, b);
        x2 = _mm_xor_si128(x2, c);
        x3 = _mm_xor_si128(x3, d);
        // The difference against zero adds up bytes in groups of eight, each at most 2040, into
        // 64-bit halves, so the sums have ample room.
        s0 = _mm_add_epi64(s0, _mm_add_epi64(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)));
        s1 = _mm_add_epi64(s1, _mm_add_epi64(_mm_sad_epu8(c, zero), _mm_sad_epu8(d, zero)));
    }
    const __m128i x = _mm_xor_si128(_mm_xor_si128(x0, x1), _mm_xor_si128(x2, x3));
    alignas(16) std::array<std::uint8_t, 16> lanes;
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes.data()), x);
    alignas(16) std::array<std::uint64_t, 2> sums;
    _mm_store_si128(reinterpret_cast<__m128i*>(sums.data()), _mm_add_epi64(s0, s1));
    for (int k = 0; k < 16; ++k) state.lanes[k] ^= lanes[k];
    state.sum += sums[0] + sums[1];
    // The position must move past the vector blocks before the tail is folded, since fold_tail
    // picks its lanes from it.
    state.position += i - vector_start;
    fold_tail(state, data + i, length - i);
}

// Compiled for AVX2 whatever the rest of the build targets, so call it only when
// processor_has_avx2 is true; elsewhere its instructions would fault.
__attribute__((target("avx2"))) void fold_avx2(fold_state& state, const std::uint8_t* data,
                                               std::size_t length) {
    std::size_t i = align_to_lanes(state, data, length);
    const std::size_t vector_start = i;
    __m256i x0 = _mm256_setzero_si256(), x1 = x0, x2 = x0, x3 = x0;
    __m256i s0 = x0, s1 = x0;
    const __m256i zero = _mm256_setzero_si256();
    for (; i + 128 <= length; i += 128) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 64));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 96));
        x0 = _mm256_xor_si256(x0, a);
        x1 = _mm256_xor_si256(x1, b);
        x2 = _mm256_xor_si256(x2, c);
        x3 = _mm256_xor_si256(x3, d);
        s0 = _mm256_add_epi64(s0,
                              _mm256_add_epi64(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero)));
        s1 = _mm256_add_epi64(s1,
                              _mm256_add_epi64(_mm256_sad_epu8(c, zero), _mm256_sad_epu8(d, zero)));
    }
    const __m256i x = _mm256_xor_si256(_mm256_xor_si256(x0, x1), _mm256_xor_si256(x2, x3));
    // A 32-byte register holds the sixteen lanes twice, bytes 0 to 15 and 16 to 31, so its halves
    // are XORed into one set.
    const __m128i folded = _mm_xor_si128(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    alignas(16) std::array<std::uint8_t, 16> lanes;
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes.data()), folded);
    alignas(32) std::array<std::uint64_t, 4> sums;
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums.data()), _mm256_add_epi64(s0, s1));
    for (int k = 0; k < 16; ++k) state.lanes[k] ^= lanes[k];
    state.sum += sums[0] + sums[1] + sums[2] + sums[3];
    state.position += i - vector_start;
    fold_tail(state, data + i, length - i);
}

bool processor_has_avx2() {
    // The processor is asked once, on the first call; later calls reuse the answer.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

void fold(fold_state& state, const std::uint8_t* data, std::size_t length) {
    if (processor_has_avx2()) {
        fold_avx2(state, data, length);
    } else {
        fold_sse2(state, data, length);
    }
}

#else

void fold(fold_state& state, const std::uint8_t* data, std::size_t length) {
    fold_portable(state, data, length);
}

#endif

void fold_zeros(fold_state& state, std::uint64_t length) {
    state.position += length;
}

// The complement of the sum's low 16 bits: bytes 1 and 2 give 0xFFFC, and no bytes give 0xFFFF.
std::uint16_t folded_crc1(const fold_state& state) {
    return static_cast<std::uint16_t>(~state.sum);
}

// For the bytes 0x01, 0x02, n is 2: lane 0 is rotated (2 + 15 - 0) & 15 = 1 time to 0x8000, lane 1
// not at all, and the result is 0x8002, as rotxor16 gives byte by byte. Adding 15 instead of
// subtracting 1 keeps the count from going below zero when n is small.
std::uint16_t folded_crc2(const fold_state& state) {
    std::uint16_t crc = 0;
    const std::uint64_t n = state.position;
    for (unsigned j = 0; j < 16; ++j) {
        // A byte at position i was rotated n - 1 - i times after it came in.
        const unsigned rotations = static_cast<unsigned>((n + 15 - j) & 15);
        crc ^= rotate_right(state.lanes[j], rotations);
    }
    return crc;
}

}  // namespace checksum
