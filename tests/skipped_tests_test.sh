#!/usr/bin/env bash
# The list of skipped tests that scripts/test ends with, from real results:
# ctest's JUnit file over a GoogleTest skip of the test program, a script
# that exits 77, a skip whose reason holds XML's special characters, a test
# that passes, one that fails and one whose program is missing (a failure,
# not a skip); and GoogleTest's own XML, as the run under ThreadSanitizer
# writes it.
#
#   bash tests/skipped_tests_test.sh TEST-PROGRAM
set -euo pipefail
program=$1
source=$(cd "$(dirname "$0")/.." && pwd)
source "$source/tests/support/checks.sh"

# A test that skips where strace cannot run: an strace that fails is put
# first on its PATH.
mkdir "$work/bin"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/strace"
chmod +x "$work/bin/strace"
skipping=fault_test.AFlushThatFailsIsAWriteErrorAndLeavesTheFileAsItWas
cat >"$work/CTestTestfile.cmake" <<EOF
add_test(gtest_skip "$program" "--gtest_filter=$skipping")
set_tests_properties(gtest_skip PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]"
                     ENVIRONMENT "PATH=$work/bin:$PATH")
add_test(passes "true")
add_test(exits_77 "sh" "-c" "echo 'SKIP: dpkg-deb is missing here'; exit 77")
set_tests_properties(exits_77 PROPERTIES SKIP_RETURN_CODE 77)
add_test(fails "false")
add_test(not_run "$work/no-such-program")
add_test(special "printf" "a.cpp:1: Skipped\\\\nneeds <root> & a \\"tty\\"\\\\n\\\\n[  SKIPPED ] special\\\\n")
set_tests_properties(special PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
EOF
if ctest --test-dir "$work" --output-junit "$work/ctest.xml" >"$work/ctest.out" 2>&1; then
    fail "ctest passed with a test that fails"
fi
expected="Skipped tests: 3
  gtest_skip: no strace
  exits_77: SKIP: dpkg-deb is missing here
  special: needs <root> & a \"tty\""
listed=$(bash "$source/scripts/skipped-tests" "Skipped tests" "$work/ctest.xml")
[[ $listed == "$expected" ]] || fail "from ctest's results:
$listed
expected:
$expected
ctest said:
$(cat "$work/ctest.out")"

PATH="$work/bin:$PATH" "$program" --gtest_filter="$skipping:fault_test.AMissingDataFileIsNeverCreatedThroughALink" \
    --gtest_output="xml:$work/gtest.xml" >/dev/null
expected="Under ThreadSanitizer: 1
  $skipping: no strace"
listed=$(bash "$source/scripts/skipped-tests" "Under ThreadSanitizer" "$work/gtest.xml")
[[ $listed == "$expected" ]] || fail "from GoogleTest's results:
$listed
expected:
$expected"

listed=$(bash "$source/scripts/skipped-tests" "Skipped tests" "$work/none.xml")
[[ $listed == "Skipped tests: no results ($work/none.xml is missing)" ]] ||
    fail "without results: $listed"

((failures == 0)) && echo "PASS"
exit $((failures > 0))
