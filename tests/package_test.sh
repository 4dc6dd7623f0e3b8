#!/usr/bin/env bash
# The Debian package: what it installs and with which modes, its conffiles
# and maintainer scripts, a packaged (stripped) program that still passes
# its self-check, and units that systemd-analyze accepts.
#
#   bash tests/package_test.sh PROGRAM
#
# Exits 77 (skipped) where dpkg-deb is missing.
set -euo pipefail
program=$1
source=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v dpkg-deb >/dev/null; then
    echo "SKIP: dpkg-deb is missing; the package cannot be built here"
    exit 77
fi
source "$source/tests/support/checks.sh"

deb=$(bash "$source/scripts/package" --program "$program" --out "$work/out" | tail -n 1)
[[ -f $deb ]] || { echo "FAIL: no package made"; exit 1; }

# Each installed path with its mode and owner.
listed=$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sed 's|^\(.*\) \./|\1 /|')
for expected in \
    "-rwxr-xr-x root/root /usr/bin/sumwatch" \
    "-rw-r--r-- root/root /usr/share/man/man1/sumwatch.1.gz" \
    "-rw-r--r-- root/root /etc/sumwatch/sumwatch.conf" \
    "-rwxr-xr-x root/root /etc/cron.daily/sumwatch" \
    "-rw-r--r-- root/root /lib/systemd/system/sumwatch-check.service" \
    "-rw-r--r-- root/root /lib/systemd/system/sumwatch-check.timer" \
    "-rw-r--r-- root/root /lib/systemd/system/sumwatch-watch.service" \
    "drwx------ root/root /var/lib/sumwatch/" \
    "drwxr-xr-x root/root /"; do
    grep -qxF -- "$expected" <<<"$listed" || fail "the package does not hold: $expected"
done

dpkg-deb -e "$deb" "$work/control"
[[ $(cat "$work/control/conffiles") == $'/etc/sumwatch/sumwatch.conf\n/etc/cron.daily/sumwatch' ]] ||
    fail "conffiles: $(cat "$work/control/conffiles")"
grep -q '^Depends: .*libc6' "$work/control/control" || fail "no Depends on libc6"
for script in postinst prerm postrm; do
    sh -n "$work/control/$script" || fail "$script is no shell script"
done
grep -q 'purge' "$work/control/postrm" || fail "postrm does not purge the baseline"

dpkg-deb -x "$deb" "$work/root"
packaged=$work/root/usr/bin/sumwatch
"$packaged" --version | grep -q '^sumwatch ' || fail "the packaged program gives no version"
# Stripped for the package, its self-check still passes: a run over an
# empty data file says nothing and exits 0.
: >"$work/empty.dat"
chmod 0600 "$work/empty.dat"
status=0
err=$(ASAN_OPTIONS=detect_leaks=0 "$packaged" --list "$work/empty.dat" 2>&1 >/dev/null) || status=$?
[[ $status -eq 0 && -z $err ]] || fail "the packaged program's own check: status $status, $err"
# The shipped configuration is one the program takes.
status=0
err=$(ASAN_OPTIONS=detect_leaks=0 "$packaged" --config "$work/root/etc/sumwatch/sumwatch.conf" \
    --list "$work/empty.dat" 2>&1 >/dev/null) || status=$?
[[ $status -eq 0 && -z $err ]] || fail "the shipped configuration: status $status, $err"
service=$work/root/lib/systemd/system/sumwatch-check.service
grep -q '^ExecStart=.* exec /usr/bin/sumwatch --config /etc/sumwatch/sumwatch.conf --changes --syslog "\$\$@"' \
    "$service" || fail "the service runs another command"
# The service's command as systemd gives it to sh ($$ is a dollar sign),
# run with the program where it was unpacked: --metrics only where
# node_exporter's textfile directory is there.
command=$(sed -n "s/^ExecStart=\/bin\/sh -c '\(.*\)' sumwatch\$/\1/p" "$service" | sed 's/\$\$/$/g')
[[ -n $command ]] || fail "the service's command is not sh -c '...'"
for textfile in /var/lib/prometheus/node-exporter "$work/textfile"; do
    mkdir -p "$work/textfile"
    printf '#!/bin/sh\necho "$@"\n' >"$work/echo-program"
    chmod 0755 "$work/echo-program"
    ran=$(sh -c "$(sed "s|/var/lib/prometheus/node-exporter|$textfile|g; s|/usr/bin/sumwatch|$work/echo-program|" <<<"$command")" sumwatch)
    expected="--config /etc/sumwatch/sumwatch.conf --changes --syslog"
    [[ -d $textfile ]] && expected+=" --metrics $textfile/sumwatch.prom"
    [[ $ran == "$expected" ]] || fail "the service with $textfile: ran '$ran'"
done
grep -qxF 'ExecStart=/usr/bin/sumwatch --config /etc/sumwatch/sumwatch.conf --watch --syslog' \
    "$work/root/lib/systemd/system/sumwatch-watch.service" || fail "the watch runs another command"
grep -qxF 'Restart=on-failure' "$work/root/lib/systemd/system/sumwatch-watch.service" ||
    fail "the watch is not restarted on failure"
grep -qxF 'Persistent=true' "$work/root/lib/systemd/system/sumwatch-check.timer" ||
    fail "the timer is not persistent"

if command -v systemd-analyze >/dev/null; then
    # Where the package is not installed, the service is checked with its
    # program where it was unpacked.
    mkdir -p "$work/units"
    sed "s|/usr/bin/sumwatch|$packaged|" \
        "$work/root/lib/systemd/system/sumwatch-check.service" >"$work/units/sumwatch-check.service"
    sed "s|^ExecStart=/usr/bin/sumwatch|ExecStart=$packaged|" \
        "$work/root/lib/systemd/system/sumwatch-watch.service" >"$work/units/sumwatch-watch.service"
    cp "$work/root/lib/systemd/system/sumwatch-check.timer" "$work/units/"
    # A setting it cannot parse is only a warning to it, and a failure here.
    if ! out=$(cd "$work/units" && systemd-analyze verify --man=no ./sumwatch-check.service \
        ./sumwatch-check.timer ./sumwatch-watch.service 2>&1) || [[ -n $out ]]; then
        fail "systemd-analyze verify: $out"
    fi
else
    echo "systemd-analyze is missing: the units are not verified here"
fi

# Removed where systemd does not run (an image build, a chroot: here a
# root of its own, as dpkg --root gives it to the scripts in DPKG_ROOT),
# the timer enabled there leaves no link behind.
sysroot=$work/sysroot
mkdir -p "$sysroot/etc/systemd/system/timers.target.wants" "$sysroot/lib/systemd/system"
cp "$work/root/lib/systemd/system/sumwatch-check.timer" "$sysroot/lib/systemd/system/"
ln -s /lib/systemd/system/sumwatch-check.timer \
    "$sysroot/etc/systemd/system/timers.target.wants/sumwatch-check.timer"
DPKG_ROOT=$sysroot sh "$work/control/prerm" remove || fail "prerm remove failed"
mkdir -p "$sysroot/var/lib/sumwatch"
DPKG_ROOT=$sysroot sh "$work/control/postrm" purge || fail "postrm purge failed"
left=$(find "$sysroot/etc/systemd" "$sysroot/var/lib" -name 'sumwatch*')
[[ -z $left ]] || fail "purged, it leaves $left"

if ((failures > 0)); then exit 1; fi
echo "PASS: $deb"
