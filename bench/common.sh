# Sourced by the bench scripts, from the project's root: the peers a script
# needs, the release build, and the timing and table helpers they share.

# TOOL:PACKAGE ...: installs, with apt-get, the package of each tool missing.
bench_install() {
    local missing=() tool
    for tool in "$@"; do
        command -v "${tool%%:*}" >/dev/null || missing+=("${tool##*:}")
    done
    if ((${#missing[@]} > 0)); then
        local sudo=()
        [[ $(id -u) -ne 0 ]] && sudo=(sudo)
        "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
}

bench_build() {
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSUMWATCH_BENCH=ON >/dev/null
    cmake --build build-bench -j"$(nproc)" >/dev/null
}

# The best of three runs of a command, in seconds; its status is not asked.
seconds() {
    local best=""
    for _ in 1 2 3; do
        local start end t
        start=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [[ -z $best ]] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
    done
    echo "$best"
}

# One run of a command, in seconds.
once() {
    local start end
    start=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

# LABEL SECONDS [NOTE]: one row of a table, its label as wide as row_width.
row_width=48
row() { printf '%-*s %9.3f s  %s\n' "$row_width" "$1" "$2" "${3:-}"; }

# DIR COUNT: COUNT files of 4 KiB of differing bytes in subdirectories of
# 1,000, unless DIR is there already.
make_small_files() {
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

# 4 GiB of random bytes twice, unless there already: in 8 files in big/ and
# in one file in one/.
make_big_files() {
    if [[ ! -d big ]]; then
        mkdir big
        for i in $(seq 1 8); do head -c $((512 << 20)) /dev/urandom > "big/f$i.bin"; done
    fi
    if [[ ! -d one ]]; then
        mkdir one
        cat big/*.bin > one/whole.bin
    fi
}
