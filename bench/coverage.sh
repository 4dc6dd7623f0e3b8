#!/usr/bin/env bash
# Coverage accounting: M (--add 'C:\TREE\*.*') over each tree, as root and as
# a user made with useradd for the run (removed after), and for every regular
# file that find lists in the tree (as root: all that are there), whether it
# was recorded or named on a line that says why: its own line or a line for a
# directory above it (NO READ:, SYSTEM:, LONG:). It prints, per
# tree and user, the files found, recorded, named by each label, and any
# left unaccounted for (with a few of them), and exits 1 when one is.
#   bash bench/coverage.sh [TREE...]        (default: /etc /usr /root)
# Needs root (useradd, and find over all of each tree); measures the whole
# content of each tree twice, so it takes minutes over /usr.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $(id -u) -eq 0 ]] || { echo "coverage.sh: run as root" >&2; exit 2; }
command -v python3 >/dev/null || apt-get install -y -qq python3 >/dev/null
trees=("$@")
((${#trees[@]} > 0)) || trees=(/etc /usr /root)

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSUMWATCH_BENCH=ON >/dev/null
cmake --build build-bench -j6 --target sumwatch >/dev/null
work=$(mktemp -d /tmp/sumwatch-coverage-XXXXXX)
chmod 0755 "$work"
user="swcov$$"
cleanup() {
    userdel "$user" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
# A copy the user can run wherever the build tree lies.
install -m 0755 build-bench/sumwatch "$work/sumwatch"
mkdir -p "$work/root" "$work/$user"
chown "$user:" "$work/$user"

run_m() { # WHO TREE DOS-DIR: M over the tree as WHO, its lines to WHO/NAME.out
    local who=$1 tree=$2 dos=$3 name
    name=$(basename "$tree")
    local -a as=()
    [[ $who == root ]] || as=(setpriv --reuid="$user" --regid="$user" --clear-groups)
    (cd / && "${as[@]}" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 SUMWATCH_WORKERS=6 \
        SUMWATCH_DRIVE_D="$work/$who" "$work/sumwatch" --add "C:$dos\\*.*" "D:\\$name.DAT" \
        >"$work/$who/$name.out" 2>"$work/$who/$name.err" </dev/null) || true
}

status=0
for tree in "${trees[@]}"; do
    tree=$(realpath "$tree")
    dos=$(tr '/' '\\' <<<"$tree" | tr 'a-z' 'A-Z')
    find "$tree" -type f -print0 >"$work/found"
    for who in root "$user"; do
        run_m "$who" "$tree" "$dos"
        label=$who
        [[ $who == root ]] || label="useradd user"
        python3 - "$work/found" "$work/$who/$(basename "$tree").out" "$tree" "$label" <<'PY' ||
import os, re, sys
found_path, out_path, tree, who = sys.argv[1:5]
# The glyphs the program shows for the bytes of a name (code page 437).
low = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
def glyphs(raw):
    out = []
    for b in raw:
        if b < 0x20:
            out.append(low[b])
        elif b == 0x7F:
            out.append("⌂")
        elif b < 0x80:
            out.append(chr(b))
        else:
            out.append(bytes([b]).decode("cp437"))
    return "".join(out)
def ascii_upper(text):  # as the program upper-cases: ASCII letters only
    return "".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in text)
listings = {}
def has_twin(parent, name):  # another entry of its directory shares it ignoring case
    if parent not in listings:
        try:
            listings[parent] = [n.upper() for n in os.listdir(parent or b"/")]
        except OSError:
            listings[parent] = []
    return listings[parent].count(name.upper()) > 1
def step_of(parent, name):  # a twin, or a name ending in a dot or a space or holding a backslash
    if name.endswith((b".", b" ")) or b"\\" in name or has_twin(parent, name):
        return "|" + name.hex().upper()  # its exact host name
    return glyphs(name.upper())
def dos_key(raw):  # the record name of a host path under C: = /, as the program makes it
    parts, key, parent = raw.split(b"/")[1:], "C:", b""
    for name in parts:
        key += "\\" + step_of(parent, name)
        parent += b"/" + name
    return key
line_form = re.compile(r"^(ADDING|UPDATING|ERROR|LONG|NO READ|SYSTEM|LINK|CRC OPEN ERROR):\s*(C:.*)$")
recorded, named = set(), {}
for line in open(out_path, encoding="utf-8", errors="replace"):
    m = line_form.match(line.rstrip("\n"))
    if not m:
        continue
    label, name = m.group(1), ascii_upper(m.group(2)).rstrip("\\")
    if label in ("ADDING", "UPDATING"):
        recorded.add(name)
    else:
        named.setdefault(name, label)
found = [p for p in open(found_path, "rb").read().split(b"\0") if p]
counts = {"recorded": 0}
unaccounted = []
found_keys = set()
for raw in found:
    key = dos_key(raw)
    found_keys.add(key)
    if key in recorded:
        counts["recorded"] += 1
        continue
    at, label = key, None
    while True:
        label = named.get(at)
        if label is not None or "\\" not in at:
            break
        at = at.rsplit("\\", 1)[0]
    if label is None:
        unaccounted.append(raw)
    else:
        counts[label + ":"] = counts.get(label + ":", 0) + 1
others = len(recorded - found_keys)
parts = ", ".join(f"{k} {v}" for k, v in sorted(counts.items()) if k != "recorded")
print(f"{tree} as {who}: found {len(found)}, recorded {counts['recorded']}"
      + (f", named {parts}" if parts else "")
      + f", unaccounted {len(unaccounted)}"
      + f" (also recorded: {others} links to files)")
for raw in unaccounted[:5]:
    print("   unaccounted:", glyphs(raw))
sys.exit(1 if unaccounted else 0)
PY
            status=1
    done
done
exit "$status"
