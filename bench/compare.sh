#!/usr/bin/env bash
# Times the whole program (headless, as a user runs it) against peer tools on
# trees this script generates, in one run, and prints the ratios.
#   bash bench/compare.sh [WORK-DIR]      (default: a new directory under /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_install xxhsum:xxhash b3sum:b3sum hashdeep:hashdeep
bench_build
run="$PWD/build-bench/sumwatch_headless_run"
floor="$PWD/build-bench/bench/sumwatch_floor"
work=${1:-$(mktemp -d /tmp/sumwatch-bench-XXXXXX)}
mkdir -p "$work"
export SUMWATCH_DRIVE_C="$work"
cd "$work"

row_width=44

echo "generating trees in $work ..."
make_big_files
make_small_files small 20000
make_small_files m10k 10000
make_small_files m100k 100000
find "$work/big" -type f | sort > big.list
find "$work/one" -type f > one.list
find "$work/small" -type f | sort > small.list  # absolute, as the records name them
cat big/* one/* small/*/* >/dev/null  # warm the page cache

echo "recording (not timed) ..."
rm -f BIG.CRC ONE.CRC SMALL.CRC
"$run" 'C:\BIG.CRC' M 'C:\BIG\*.BIN' 2>/dev/null
"$run" 'C:\ONE.CRC' M 'C:\ONE\*.BIN' 2>/dev/null
"$run" 'C:\SMALL.CRC' M 'C:\SMALL\*.DAT' 2>/dev/null
for tree in big one small; do
    xargs -d '\n' b3sum < "$tree.list" > "$tree.b3" 2>/dev/null
    xargs -d '\n' xxhsum -H3 < "$tree.list" > "$tree.xxh" 2>/dev/null
    # MD5 alone: hashdeep's fastest; its default adds SHA-256.
    hashdeep -c md5 -r "$work/$tree" > "$tree.hd" 2>/dev/null
done

peers() { # TREE: the peers' times over one tree, one row each, against $t_T
    local tree=$1 t
    t=$(seconds b3sum --check "$tree.b3")
    row "b3sum --check ($(nproc) threads)" "$t" "sumwatch T takes $(ratio "$t_T" "$t") x its time"
    t=$(seconds xxhsum -H3 -c "$tree.xxh")
    row "xxhsum -H3 -c" "$t" "sumwatch T takes $(ratio "$t_T" "$t") x its time"
    t=$(seconds hashdeep -c md5 -a -k "$tree.hd" -r "$work/$tree")
    row "hashdeep -c md5 -a ($(nproc) threads)" "$t" "sumwatch T takes $(ratio "$t_T" "$t") x its time"
}

echo
echo "4 GiB in 8 files (page cache warm)"
t_T=$(seconds "$run" 'C:\BIG.CRC' T)
t_T1=$(seconds env SUMWATCH_WORKERS=1 "$run" 'C:\BIG.CRC' T)
t_cat=$(seconds sh -c "cat $(tr '\n' ' ' < big.list) > /dev/null")
row "sumwatch T ($(nproc) cores, workers ahead)" "$t_T" "$(ratio "$t_T" "$t_cat") x cat"
row "sumwatch T, one worker" "$t_T1" "$(ratio "$t_T1" "$t_T") x the workers' time"
row "cat" "$t_cat"
peers big
t=$(seconds cksum $(cat big.list))
row "cksum" "$t" "sumwatch T takes $(ratio "$t_T" "$t") x its time"

echo
echo "4 GiB in one file (page cache warm)"
t_T=$(seconds "$run" 'C:\ONE.CRC' T)
t_T1=$(seconds env SUMWATCH_WORKERS=1 "$run" 'C:\ONE.CRC' T)
t_cat=$(seconds cat one/whole.bin)
row "sumwatch T (read in parts on the workers)" "$t_T" "$(ratio "$t_T" "$t_cat") x cat"
row "sumwatch T, one worker" "$t_T1" "$(ratio "$t_T1" "$t_T") x the workers' time"
row "cat" "$t_cat"
peers one

echo
echo "20,000 files of 4 KiB in 20 directories"
t_T=$(seconds "$run" 'C:\SMALL.CRC' T)
t_T1=$(seconds env SUMWATCH_WORKERS=1 "$run" 'C:\SMALL.CRC' T)
t_Q=$(seconds "$run" 'C:\SMALL.CRC' Q)
t_floor=$(seconds sh -c "'$floor' < small.list")
row "sumwatch T" "$t_T" "$(ratio "$t_T" "$t_floor") x the single-threaded floor"
row "sumwatch T, one worker" "$t_T1" "$(ratio "$t_T1" "$t_floor") x the floor"
row "sumwatch Q" "$t_Q" "$(ratio "$t_Q" "$t_floor") x the floor"
row "open+fstat+read+close floor, one thread" "$t_floor"
peers small
printf '%-44s %9.1f us\n' "per file: T" "$(echo "$t_T / 20000 * 1000000" | bc -l)"

echo
echo "this machine's /usr: every file a record can name (data file on /dev/shm)"
usr_data=/dev/shm/SWUSR.CRC
rm -f "$usr_data"
usr_run() { SUMWATCH_DRIVE_C=/ SUMWATCH_DRIVE_D=/dev/shm "$run" 'D:\SWUSR.CRC' "$@"; }
find /usr -type f -print0 2>/dev/null | xargs -0 cat >/dev/null 2>&1 || true
start=$(date +%s.%N); usr_run M 'C:\USR\*.*' >/dev/null 2>&1; end=$(date +%s.%N)
t_M=$(echo "$end - $start" | bc -l)
# The host paths of the files recorded, for the floor and the peers.
python3 - "$usr_data" > usr.list <<'PY'
import os, sys
data = open(sys.argv[1], "rb").read()
names = {data[i + 1:i + 65].decode("latin-1").rstrip(" ")
         for i in range(0, len(data), 117) if data[i:i + 1] == b"Y"}
for root, dirs, files in os.walk("/usr"):
    for f in files:
        p = os.path.join(root, f)
        if "C:" + p.upper().replace("/", "\\") in names and os.path.isfile(p):
            print(p)
PY
xargs -d '\n' b3sum < usr.list > usr.b3 2>/dev/null
xargs -d '\n' xxhsum -H3 < usr.list > usr.xxh 2>/dev/null
t_T=$(seconds usr_run T)
t_T1=$(export SUMWATCH_WORKERS=1; seconds usr_run T)
t_floor=$(seconds sh -c "'$floor' < usr.list")
records=$(( $(stat -c %s "$usr_data") / 117 ))
row "sumwatch T over $records records" "$t_T" "$(ratio "$t_T" "$t_floor") x the single-threaded floor"
row "sumwatch T, one worker" "$t_T1" "$(ratio "$t_T1" "$t_T") x the workers' time"
row "open+fstat+read+close floor, one thread" "$t_floor" "$(wc -l < usr.list) files"
t=$(seconds b3sum --check usr.b3)
row "b3sum --check ($(nproc) threads)" "$t" "sumwatch T takes $(ratio "$t_T" "$t") x its time"
t=$(seconds xxhsum -H3 -c usr.xxh)
row "xxhsum -H3 -c" "$t" "sumwatch T takes $(ratio "$t_T" "$t") x its time"
row "sumwatch M recording them (once)" "$t_M"
rm -f "$usr_data"

echo
echo "M: adding many files (their records made durable together)"
one_m() { rm -f "$work/$1.CRC"; "$run" "C:\\$1.CRC" M "C:\\$2"; }
t_big=$(seconds one_m MBIG 'BIG\*.BIN')
t_big1=$(export SUMWATCH_WORKERS=1; seconds one_m MBIG 'BIG\*.BIN')
t_10k=$(seconds one_m M10K 'M10K\*.DAT')
t_100k=$(seconds one_m M100K 'M100K\*.DAT')
row "sumwatch M over 4 GiB in 8 files" "$t_big"
row "sumwatch M over the same, one worker" "$t_big1" "$(ratio "$t_big1" "$t_big") x the workers' time"
row "sumwatch M over 10,000 files" "$t_10k"
row "sumwatch M over 100,000 files" "$t_100k" "$(ratio "$t_100k" "$t_10k") x the time of 10,000"
echo
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
