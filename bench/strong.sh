#!/usr/bin/env bash
# Times T with the companion file (SHA-256 and metadata of every file)
# against the peers that check the same: sha256sum -c, openssl dgst -sha256
# (the SHA-256 floor, one per file side by side), b3sum --check, T without
# the companion, and AIDE over /usr with sha256, perm, uid, gid and ctime.
#   bash bench/strong.sh [WORK-DIR]      (default: a new directory under /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_install b3sum:b3sum aide:aide bc:bc
bench_build
run="$PWD/build-bench/sumwatch_headless_run"
work=${1:-$(mktemp -d /tmp/sumwatch-strong-XXXXXX)}
mkdir -p "$work"
export SUMWATCH_DRIVE_C="$work"
cd "$work"

echo "generating trees in $work ..."
make_big_files
make_small_files small 20000
for tree in big one small; do find "$work/$tree" -type f | sort > "$tree.list"; done
cat big/* one/* small/*/* >/dev/null  # warm the page cache

echo "recording (not timed) ..."
rm -f BIG.CRC BIG.SUM ONE.CRC ONE.SUM SMALL.CRC SMALL.SUM PLAIN.CRC
"$run" 'C:\BIG.CRC' M 'C:\BIG\*.BIN' 2>/dev/null
"$run" 'C:\ONE.CRC' M 'C:\ONE\*.BIN' 2>/dev/null
"$run" 'C:\SMALL.CRC' M 'C:\SMALL\*.DAT' 2>/dev/null
cp SMALL.CRC PLAIN.CRC  # the same records without a companion: the Part's check alone
cp ONE.CRC ONEPLAIN.CRC
for tree in big one small; do
    xargs -d '\n' b3sum < "$tree.list" > "$tree.b3" 2>/dev/null
    xargs -d '\n' sha256sum < "$tree.list" > "$tree.sha" 2>/dev/null
done

floor8() { # one openssl dgst -sha256 per file, all side by side
    local pids=()
    while read -r f; do openssl dgst -sha256 "$f" >/dev/null & pids+=($!); done < big.list
    wait "${pids[@]}"
}

echo
echo "4 GiB in 8 files (page cache warm)"
t_T=$(seconds "$run" 'C:\BIG.CRC' T)
t_floor=$(seconds floor8)
t_sha=$(seconds sha256sum -c big.sha)
t_b3=$(seconds b3sum --check big.b3)
row "sumwatch T with the companion" "$t_T" "$(ratio "$t_T" "$t_floor") x the floor"
row "openssl dgst -sha256 x8 side by side (floor)" "$t_floor"
row "sha256sum -c" "$t_sha" "sumwatch T is $(ratio "$t_sha" "$t_T") x faster"
row "b3sum --check ($(nproc) threads)" "$t_b3" "sumwatch T takes $(ratio "$t_T" "$t_b3") x its time"

echo
echo "4 GiB in one file (page cache warm)"
t_T=$(seconds "$run" 'C:\ONE.CRC' T)
t_plain=$(seconds "$run" 'C:\ONEPLAIN.CRC' T)
t_floor=$(seconds openssl dgst -sha256 one/whole.bin)
t_sha=$(seconds sha256sum -c one.sha)
t_b3=$(seconds b3sum --check one.b3)
row "sumwatch T with the companion (one reader)" "$t_T" "$(ratio "$t_T" "$t_floor") x the floor"
row "sumwatch T without it (read in parts)" "$t_plain"
row "openssl dgst -sha256 (floor)" "$t_floor"
row "sha256sum -c" "$t_sha" "sumwatch T is $(ratio "$t_sha" "$t_T") x faster"
row "b3sum --check ($(nproc) threads)" "$t_b3" "sumwatch T takes $(ratio "$t_T" "$t_b3") x its time"

echo
echo "20,000 files of 4 KiB in 20 directories"
t_T=$(seconds "$run" 'C:\SMALL.CRC' T)
t_plain=$(seconds "$run" 'C:\PLAIN.CRC' T)
t_sha=$(seconds sha256sum -c small.sha)
row "sumwatch T with the companion" "$t_T" "$(ratio "$t_T" "$t_plain") x T without it"
row "sumwatch T without the companion" "$t_plain"
row "sha256sum -c" "$t_sha" "sumwatch T is $(ratio "$t_sha" "$t_T") x faster"

echo
echo "this machine's /usr (data file and companion on /dev/shm)"
usr_data=/dev/shm/SWUSR.CRC
rm -f "$usr_data" /dev/shm/SWUSR.SUM
usr_run() { SUMWATCH_DRIVE_C=/ SUMWATCH_DRIVE_D=/dev/shm "$run" 'D:\SWUSR.CRC' "$@"; }
find /usr -type f -print0 2>/dev/null | xargs -0 cat >/dev/null 2>&1 || true
usr_run M 'C:\USR\*.*' >/dev/null 2>&1 || true
records=$(( $(stat -c %s "$usr_data") / 117 ))
cat > aide.conf <<CONF
database_in=file:$work/aide.db
database_out=file:$work/aide.db.new
gzip_dbout=no
Strong = sha256+p+u+g+c
/usr Strong
CONF
aide --init -c aide.conf >/dev/null 2>&1 || true
mv -f aide.db.new aide.db
t_T=$(seconds usr_run T)
t_aide=$(once aide --check -c aide.conf)
row "sumwatch T over $records records" "$t_T" "$(ratio "$t_T" "$t_aide") x AIDE's time"
row "aide --check (sha256,perm,uid,gid,ctime)" "$t_aide"
rm -f "$usr_data" /dev/shm/SWUSR.SUM
echo
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
