// The checksum kernels over a buffer in memory: the fast fold and the byte
// loop it is tested against.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "checksum/checksums.h"
#include "checksum/fold.h"

namespace {

// The seed is fixed, so each benchmark measures the same bytes on every run; the cast keeps the
// low 8 bits of each 32-bit draw.
std::vector<std::uint8_t> buffer(std::size_t n) {
    std::vector<std::uint8_t> data(n);
    std::mt19937 rng(1);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    return data;
}

// The kernel is a template argument, so one timing loop serves every kernel with the same
// signature.
template <void (*Kernel)(checksum::fold_state&, const std::uint8_t*, std::size_t)>
void fold_kernel(benchmark::State& state) {
    const auto data = buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // A fresh state keeps one pass from carrying into the next; its set-up and the final
        // reduction to a CRC are timed too.
        checksum::fold_state s;
        Kernel(s, data.data(), data.size());
        benchmark::DoNotOptimize(checksum::folded_crc2(s));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void byte_loop(benchmark::State& state) {
    const auto data = buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::uint16_t sum = 0, crc = 0;
        for (std::uint8_t b : data) {
            // The sum wraps modulo 65536: 65535 + 1 gives 0.
            sum = static_cast<std::uint16_t>(sum + b);
            crc = checksum::rotxor16(crc, b);
        }
        // Without a use of both results the compiler could drop the loop.
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// The argument becomes state.range(0): 1048576 bytes a pass.
BENCHMARK(fold_kernel<checksum::fold>)->Name("fold/dispatch")->Arg(1 << 20);
#if SUMWATCH_X86_KERNELS
BENCHMARK(fold_kernel<checksum::fold_avx2>)->Name("fold/avx2")->Arg(1 << 20);
BENCHMARK(fold_kernel<checksum::fold_sse2>)->Name("fold/sse2")->Arg(1 << 20);
#endif
BENCHMARK(fold_kernel<checksum::fold_portable>)->Name("fold/portable")->Arg(1 << 20);
BENCHMARK(byte_loop)->Name("byte_loop")->Arg(1 << 20);

BENCHMARK_MAIN();
