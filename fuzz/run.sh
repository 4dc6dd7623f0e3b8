#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time.
#   bash fuzz/run.sh BUILD-DIR [SECONDS-EACH]     (default 10 s; longer on demand)
# Inputs that crash are left in BUILD-DIR/crashes/ to become regression tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-fuzz}
seconds=${2:-10}
mkdir -p "$out/crashes" "$out/corpus-data" "$out/corpus-keys"
sources=$(find "$root/src" -name '*.cpp' ! -path '*/driver/main.cpp' | sort)
# g++ pragmas that clang does not know are no fault of the code.
flags=(-std=c++20 -g -O1 -Wall -Wextra -Werror -Wno-unknown-warning-option -D_GNU_SOURCE
       -I"$root/src" -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
mkdir -p "$out/objects"
export out
compile() { # SOURCE: its object, rebuilt when the source or a header changed
    local object="$out/objects/$(echo "$1" | tr / _).o"
    if [[ ! -f $object || -n $(find "$root/src" "$1" -newer "$object" -name '*.*' | head -1) ]]; then
        clang++ "${flags[@]}" -c "$1" -o "$object"
    fi
}
export -f compile
export root
export flags_string="${flags[*]}"
for source in $sources "$root/fuzz/data_file_fuzz.cpp" "$root/fuzz/key_fuzz.cpp"; do
    echo "$source"
done | xargs -P "$(nproc)" -I{} bash -c 'flags=($flags_string); compile "$@"' _ {}
objects=$(for source in $sources; do echo "$out/objects/$(echo "$source" | tr / _).o"; done)
for target in data_file key; do
    clang++ -fsanitize=fuzzer,address,undefined $objects \
        "$out/objects/$(echo "$root/fuzz/${target}_fuzz.cpp" | tr / _).o" -lncursesw -o "$out/${target}_fuzz"
done
export ASAN_OPTIONS=detect_leaks=0
"$out/data_file_fuzz" -max_total_time="$seconds" -max_len=2048 -artifact_prefix="$out/crashes/" \
    "$out/corpus-data" "$root/fuzz/seeds/data"
"$out/key_fuzz" -max_total_time="$seconds" -max_len=512 -artifact_prefix="$out/crashes/" \
    "$out/corpus-keys"
echo "fuzzing: no crash in ${seconds} s per target"
