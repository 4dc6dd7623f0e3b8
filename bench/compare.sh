#!/usr/bin/env bash
# Times the whole program (headless, as a user runs it) against peer tools on
# trees this script generates, in one run, and prints the ratios.
#   bash bench/compare.sh [WORK-DIR]      (default: a new directory under /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
missing=()
for tool in xxhsum:xxhash b3sum:b3sum hashdeep:hashdeep; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool##*:}")
done
if ((${#missing[@]} > 0)); then
    sudo=(); [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSUMWATCH_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
run="$PWD/build-bench/sumwatch_headless_run"
floor="$PWD/build-bench/bench/sumwatch_floor"
work=${1:-$(mktemp -d /tmp/sumwatch-bench-XXXXXX)}
mkdir -p "$work"
export SUMWATCH_DRIVE_C="$work"
cd "$work"

seconds() { # the best of three runs of a command, in seconds
    local best=""
    for _ in 1 2 3; do
        local start end t
        start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [[ -z $best ]] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
    done
    echo "$best"
}
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
row() { printf '%-44s %9.3f s  %s\n' "$1" "$2" "${3:-}"; }

echo "generating trees in $work ..."
if [[ ! -d big ]]; then
    mkdir big
    for i in $(seq 1 8); do head -c $((128 << 20)) /dev/urandom > "big/f$i.bin"; done
fi
if [[ ! -d one ]]; then
    mkdir one
    cat big/*.bin > one/whole.bin  # 1 GiB in one file
fi
make_small() { # DIR COUNT: COUNT files of 4 KiB in subdirectories of 1,000
    local dir=$1 count=$2
    [[ -d $dir ]] && return
    mkdir -p "$dir"
    python3 - "$dir" "$count" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
block = os.urandom(4096)
for i in range(n):
    sub = os.path.join(d, "d%03d" % (i // 1000))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "f%06d.dat" % i), "wb") as f:
        f.write(block[i % 4096:] + block[:i % 4096])
PY
}
make_small small 20000
make_small m10k 10000
make_small m100k 100000
find "$work/big" -type f | sort > big.list
find "$work/one" -type f > one.list
find "$work/small" -type f | sort > small.list  # absolute, as the records name them
cat big/* small/*/* >/dev/null  # warm the page cache

echo "recording (not timed) ..."
rm -f big.crc small.crc
"$run" 'C:\BIG.CRC' M 'C:\BIG\*.BIN' 2>/dev/null
"$run" 'C:\SMALL.CRC' M 'C:\SMALL\*.DAT' 2>/dev/null
xxhsum -H3 $(cat big.list) > big.xxh 2>/dev/null
b3sum $(cat big.list) > big.b3 2>/dev/null
"$run" 'C:\ONE.CRC' M 'C:\ONE\*.BIN' 2>/dev/null
b3sum $(cat one.list) > one.b3 2>/dev/null
b3sum $(cat small.list) > small.b3 2>/dev/null

echo
echo "1 GiB in 8 files (page cache warm)"
t_T=$(seconds "$run" 'C:\BIG.CRC' T)
t_T1=$(seconds env SUMWATCH_WORKERS=1 "$run" 'C:\BIG.CRC' T)
t_b3=$(seconds b3sum --check big.b3)
t_cat=$(seconds sh -c "cat $(tr '\n' ' ' < big.list) > /dev/null")
t_xxh=$(seconds xxhsum -H3 -c big.xxh)
t_cksum=$(seconds cksum $(cat big.list))
row "sumwatch T ($(nproc) cores, workers ahead)" "$t_T" "$(ratio "$t_T" "$t_cat") x cat"
row "sumwatch T, one worker" "$t_T1" "$(ratio "$t_T1" "$t_T") x the workers' time"
row "cat" "$t_cat"
row "b3sum --check" "$t_b3" "sumwatch T takes $(ratio "$t_T" "$t_b3") x its time"
row "xxhsum -H3 -c" "$t_xxh" "sumwatch T is $(ratio "$t_xxh" "$t_T") x faster"
row "cksum" "$t_cksum" "sumwatch T is $(ratio "$t_cksum" "$t_T") x faster"

echo
echo "1 GiB in one file (page cache warm)"
cat one/whole.bin > /dev/null
t_T=$(seconds "$run" 'C:\ONE.CRC' T)
t_T1=$(seconds env SUMWATCH_WORKERS=1 "$run" 'C:\ONE.CRC' T)
t_b3=$(seconds b3sum --check one.b3)
t_cat=$(seconds cat one/whole.bin)
row "sumwatch T (read in parts on the workers)" "$t_T" "$(ratio "$t_T" "$t_cat") x cat"
row "sumwatch T, one worker" "$t_T1" "$(ratio "$t_T1" "$t_T") x the workers' time"
row "cat" "$t_cat"
row "b3sum --check" "$t_b3" "sumwatch T takes $(ratio "$t_T" "$t_b3") x its time"

echo
echo "20,000 files of 4 KiB"
t_T=$(seconds "$run" 'C:\SMALL.CRC' T)
t_T1=$(seconds env SUMWATCH_WORKERS=1 "$run" 'C:\SMALL.CRC' T)
t_Q=$(seconds "$run" 'C:\SMALL.CRC' Q)
t_b3s=$(seconds b3sum --check small.b3)
t_floor=$(seconds sh -c "'$floor' < small.list")
row "sumwatch T" "$t_T" "$(ratio "$t_T" "$t_floor") x the open+fstat+read+close floor"
row "sumwatch T, one worker" "$t_T1" "$(ratio "$t_T1" "$t_floor") x the floor"
row "sumwatch Q" "$t_Q" "$(ratio "$t_Q" "$t_floor") x the floor"
row "b3sum --check" "$t_b3s" "sumwatch T takes $(ratio "$t_T" "$t_b3s") x its time"
row "open+fstat+read+close floor" "$t_floor"
printf '%-44s %9.1f us\n' "per file: T" "$(echo "$t_T / 20000 * 1000000" | bc -l)"

echo
echo "M: adding many files"
one_m() { rm -f "$work/$1.CRC"; "$run" "C:\\$1.CRC" M "C:\\$1\\*.DAT"; }
t_10k=$(seconds one_m M10K)
t_100k=$(seconds one_m M100K)
row "sumwatch M over 10,000 files" "$t_10k"
row "sumwatch M over 100,000 files" "$t_100k" "$(ratio "$t_100k" "$t_10k") x the time of 10,000"
echo
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
