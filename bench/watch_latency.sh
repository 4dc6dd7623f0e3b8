#!/usr/bin/env bash
# Write-to-report latency of --watch: 100 recorded files, each appended to
# once the report of the one before is out, the time from the write to its
# FAILED: line; median and worst. Then 10 s of writes as fast as a shell
# makes them to one recorded file: how many reports, and the watch's CPU
# time; then its CPU time over an idle spell. The daily timer's latency,
# for comparison, is up to 24 h.
#   bash bench/watch_latency.sh [inotify|fanotify] [IDLE-SECONDS] [WORK-DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
backend=${1:-inotify}
idle=${2:-60}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j6 --target sumwatch >/dev/null
program="$PWD/build-bench/sumwatch"
work=${3:-$(mktemp -d /tmp/sumwatch-watch-XXXXXX)}
mkdir -p "$work/w"
cd "$work"
export SUMWATCH_DRIVE_C="$work"
for i in $(seq -w 0 99); do echo "file $i" >"w/f$i"; done
echo burst >w/burst
printf 'data file = %s/base.dat\nrecord = %s/w/*\n' "$work" "$work" >sumwatch.conf
"$program" --config "$work/sumwatch.conf" --init >/dev/null
rm -f out.fifo && mkfifo out.fifo
"$program" --config "$work/sumwatch.conf" --watch --watch-with "$backend" >out.fifo 2>err.log &
watcher=$!
exec 3<out.fifo
until grep -q 'sumwatch: watching' err.log; do sleep 0.05; done

latencies=()
for i in $(seq -w 0 99); do
    start=$EPOCHREALTIME
    echo x >>"w/f$i"
    while IFS= read -r line <&3; do
        [[ $line == "FAILED:          C:\\W\\F$i" ]] && break
    done
    end=$EPOCHREALTIME
    latencies+=("$(echo "($end - $start) * 1000" | bc -l)")
done
sorted=$(printf '%s\n' "${latencies[@]}" | sort -n)
median=$(sed -n 50p <<<"$sorted")
worst=$(tail -n 1 <<<"$sorted")
printf 'backend %s: write to report, ms: median %.1f, worst %.1f (of 100)\n' "$backend" "$median" "$worst"

# CPU time, in clock ticks, of the watch.
ticks() { awk '{print $14 + $15}' "/proc/$watcher/stat"; }
hz=$(getconf CLK_TCK)
# The reports from here on, read as they come.
cat <&3 >later.out &
drain=$!
before=$(ticks)
writes=0
end=$((EPOCHSECONDS + 10))
while ((EPOCHSECONDS < end)); do
    echo x >>w/burst
    writes=$((writes + 1))
done
# A last change to another file, reported after the burst's: the burst is told by then.
echo x >>w/f00
until grep -qF 'FAILED:          C:\W\F00' later.out; do sleep 0.05; done
after=$(ticks)
printf 'burst: %s writes in 10 s to one file, %s reports of it, CPU %s ms\n' "$writes" \
    "$(grep -cF 'FAILED:          C:\W\BURST' later.out)" "$(((after - before) * 1000 / hz))"

before=$(ticks)
sleep "$idle"
after=$(ticks)
printf 'idle %s s: CPU %s ms; RSS %s kB\n' "$idle" "$(((after - before) * 1000 / hz))" \
    "$(awk '/VmRSS/ {print $2}' "/proc/$watcher/status")"
kill -TERM "$watcher"
wait "$watcher" || true
kill "$drain" 2>/dev/null || true
