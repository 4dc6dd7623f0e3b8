# What the shell tests share: a work directory removed at exit, and a count
# of the checks that failed. Sourced: `source tests/support/checks.sh`.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
