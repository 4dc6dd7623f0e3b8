#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) through CMake and runs each for a bounded time.
#   bash fuzz/run.sh BUILD-DIR [SECONDS-EACH]     (default 10 s; longer on demand)
# Inputs that crash are left in BUILD-DIR/crashes/ to become regression tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-fuzz}
seconds=${2:-10}
mkdir -p "$out/crashes" "$out/corpus-data" "$out/corpus-keys"
cmake -S "$root" -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DSUMWATCH_FUZZ=ON >/dev/null
cmake --build "$out" -j"$(nproc)" --target data_file_fuzz key_fuzz >/dev/null
export ASAN_OPTIONS=detect_leaks=0
"$out/fuzz/data_file_fuzz" -max_total_time="$seconds" -max_len=2048 \
    -artifact_prefix="$out/crashes/" "$out/corpus-data" "$root/fuzz/seeds/data"
"$out/fuzz/key_fuzz" -max_total_time="$seconds" -max_len=512 -artifact_prefix="$out/crashes/" \
    "$out/corpus-keys"
echo "fuzzing: no crash in ${seconds} s per target"
