#!/usr/bin/env bash
# Taking a baseline, side by side in one run: M over 100,000 new files of
# 4 KiB against the one-thread open+fstat+read+close floor of the same files,
# and M over this machine's /usr against `aide --init` with sha256, perm,
# uid, gid and ctime over the same tree; then what the system calls of M
# cost, counted with strace -c.
#   bash bench/baseline.sh [WORK-DIR]      (default: a new directory under /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_install aide:aide strace:strace /usr/bin/time:time
bench_build
program="$PWD/build-bench/sumwatch"
floor="$PWD/build-bench/bench/sumwatch_floor"
work=${1:-$(mktemp -d /tmp/sumwatch-baseline-XXXXXX)}
mkdir -p "$work"
cd "$work"

row_width=52

echo "generating 100,000 files of 4 KiB in $work ..."
make_small_files m100k 100000
find "$work/m100k" -type f | sort > m100k.list
xargs -d '\n' cat < m100k.list >/dev/null  # warm the page cache

# Every run records them anew: the data file goes first.
new_m() { rm -f "$work/M100K.CRC" "$work/M100K.SUM"; SUMWATCH_DRIVE_C="$work" "$program" --add 'C:\M100K\*.*' 'C:\M100K.CRC'; }
echo
echo "M over 100,000 new files of 4 KiB (page cache warm)"
t_M=$(seconds new_m)
t_floor=$(seconds sh -c "'$floor' < m100k.list")
row "sumwatch --add (M)" "$t_M" "$(ratio "$t_M" "$t_floor") x the floor"
row "open+fstat+read+close floor, one thread" "$t_floor"
rm -f "$work/M100K.CRC" "$work/M100K.SUM"
strace -f -c -o "$work/m100k.strace" env SUMWATCH_DRIVE_C="$work" "$program" --add 'C:\M100K\*.*' \
    'C:\M100K.CRC' >/dev/null 2>&1 || true
echo "its system calls, all threads (strace -c -f), the ten most made:"
awk 'NR > 2 && $NF != "total" && $1 !~ /^-/ {print $4, $NF}' "$work/m100k.strace" |
    sort -rn | head -10 | awk '{printf "  %-14s %9d  %6.1f a file\n", $2, $1, $1 / 100000}'

echo
echo "this machine's /usr: C: is /, the data file in the work directory as D: (on disk, as AIDE's database)"
cat > aide.conf <<EOF
database_out=file:$work/aide.db
report_url=stdout
R = sha256+p+u+g+c
/usr R
EOF
find /usr -type f -print0 2>/dev/null | xargs -0 cat >/dev/null 2>&1 || true
usr_m() {
    rm -f "$work/SWUSR.CRC" "$work/SWUSR.SUM"
    SUMWATCH_DRIVE_C=/ SUMWATCH_DRIVE_D="$work" "$program" --add 'C:\USR\*.*' 'D:\SWUSR.CRC'
}
aide_init() { rm -f "$work/aide.db"; aide --init -c "$work/aide.conf"; }
t_usr=$(seconds usr_m)
records=$(( $(stat -c %s "$work/SWUSR.CRC") / 117 ))
t_aide=$(seconds aide_init)
row "sumwatch --add (M), $records records" "$t_usr" "$(ratio "$t_usr" "$t_aide") x aide --init"
row "aide --init, sha256+p+u+g+c" "$t_aide" "$(find /usr -type f | wc -l) files"
rm -f "$work/SWUSR.CRC" "$work/SWUSR.SUM"
strace -f -c -o "$work/usr.strace" env SUMWATCH_DRIVE_C=/ SUMWATCH_DRIVE_D="$work" "$program" \
    --add 'C:\USR\*.*' 'D:\SWUSR.CRC' >/dev/null 2>&1 || true
echo "its system calls, all threads (strace -c -f), the ten most made:"
awk 'NR > 2 && $NF != "total" && $1 !~ /^-/ {print $4, $NF}' "$work/usr.strace" |
    sort -rn | head -10 | awk -v n="$records" '{printf "  %-14s %9d  %6.1f a record\n", $2, $1, $1 / n}'
rm -f "$work/SWUSR.CRC" "$work/SWUSR.SUM" "$work/aide.db"
echo
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
