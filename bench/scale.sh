#!/usr/bin/env bash
# The scale cases, timed with their peak memory, in one run: M over a chain
# of 3,000 directories and over one directory of 200,000 entries against
# find over the same trees, and T, V and S over data files of 1,000,000 and
# 20,000,000 records.
#   bash bench/scale.sh [WORK-DIR]      (default: a new directory under /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -x /usr/bin/time ]]; then
    sudo=(); [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    "${sudo[@]}" apt-get install -y -qq time >/dev/null
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSUMWATCH_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
run="$PWD/build-bench/sumwatch_headless_run"
make_data="$PWD/build-bench/bench/sumwatch_make_data_file"
work=${1:-$(mktemp -d /tmp/sumwatch-scale-XXXXXX)}
mkdir -p "$work"
export SUMWATCH_DRIVE_C="$work"
cd "$work"

measure() { # LABEL COMMAND...: wall time and peak RSS of one run
    local label=$1; shift
    local out
    /usr/bin/time -f '%e %M' -o "$work/time.out" "$@" >/dev/null 2>&1 || true
    out=$(tail -1 "$work/time.out")
    printf '%-52s %8.2f s %9.1f MB\n' "$label" "${out% *}" "$(echo "${out#* } / 1024" | bc -l)"
    last=${out% *}
}
ratio() { printf '%.2f' "$(echo "$1 / ($2 + 0.001)" | bc -l)"; }

echo "generating trees and data files in $work ..."
python3 - <<'PY'
import os
if not os.path.isdir("chain"):
    os.mkdir("chain")
    fd = os.open("chain", os.O_RDONLY)
    for level in range(3000):
        with open(os.open("f.dat", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "w") as f:
            f.write("x")
        os.mkdir("d", dir_fd=fd)
        nxt = os.open("d", os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = nxt
if not os.path.isdir("huge"):
    os.mkdir("huge")
    for i in range(200000):
        open("huge/f%06d.dat" % i, "w").close()
    for i in range(50):
        os.mkdir("huge/sub%02d" % i)
        open("huge/sub%02d/g.dat" % i, "w").close()
PY
echo x > one.dat
if [[ ! -f ONE-RECORD.DAT ]]; then # the program's own record of one.dat, to repeat
    "$run" 'C:\ONE-RECORD.DAT' A 'C:\ONE.DAT' >/dev/null 2>&1
fi
repeat() { # FILE COUNT LIVE-EVERY: the record of one.dat, every LIVE-EVERY-th live
    [[ -f $1 ]] && return
    python3 - "$1" "$2" "$3" <<'PY'
import sys
path, count, every = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
live = open("ONE-RECORD.DAT", "rb").read()[:117]
dead = b"N" + live[1:]
chunk = 10000
with open(path, "wb") as out:
    for start in range(0, count, chunk):
        out.write(b"".join(live if (start + i) % every == 0 else dead
                           for i in range(min(chunk, count - start))))
PY
}
repeat live1m.dat 1000000 1
repeat sparse20m.dat 20000000 20000
[[ -f named1m.dat ]] || "$make_data" named1m.dat 1000000 1 'C:\F#'
[[ -f named20m.dat ]] || "$make_data" named20m.dat 20000000 1 'C:\F#'
cat chain/f.dat >/dev/null; find huge >/dev/null; cat ./*.dat >/dev/null

echo
printf '%-52s %10s %12s\n' "case" "time" "peak RSS"
measure "find over the 3,000-level chain" find chain; base=$last
measure "M over the chain (mask *.*)" "$run" 'C:\CHAIN.DAT' M 'C:\CHAIN\*.*'
echo "    ratio to find: $(ratio "$last" "$base")"
measure "find over 200,000 entries + 50 subdirectories" find huge; base=$last
measure "M over them (mask *.ZZZ, nothing recorded)" "$run" 'C:\HUGE.DAT' M 'C:\HUGE\*.ZZZ'
echo "    ratio to find: $(ratio "$last" "$base")"
measure "T over 1,000,000 live records of one file" "$run" 'C:\LIVE1M.DAT' T
measure "S over 1,000,000 records (a name not there)" "$run" 'C:\NAMED1M.DAT' S 'C:\NONE.TXT'
measure "V over 1,000,000 records (first page)" "$run" 'C:\NAMED1M.DAT' V
measure "T over 20,000,000 records, 1,000 live" "$run" 'C:\SPARSE20M.DAT' T
measure "S over 20,000,000 records (a name not there)" "$run" 'C:\NAMED20M.DAT' S 'C:\NONE.TXT'
measure "V over 20,000,000 records (first page)" "$run" 'C:\NAMED20M.DAT' V
