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
grep -qxF 'ExecStart=/usr/bin/sumwatch --config /etc/sumwatch/sumwatch.conf --changes --syslog' \
    "$work/root/lib/systemd/system/sumwatch-check.service" || fail "the service runs another command"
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
    sed "s|^ExecStart=/usr/bin/sumwatch|ExecStart=$packaged|" \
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

if ((failures > 0)); then exit 1; fi
echo "PASS: $deb"
