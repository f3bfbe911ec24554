#!/bin/sh
# The stage lines of scripts/run-tests.sh: a stage's time, its number of
# tests, and for a sanitizer stage the tests of the main stage it leaves out
# and why.  Two test folders as ctest reads them stand in for the builds.
set -u
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/main" "$work/asan"
# A parameterised test's name carries its parameter's bytes, which differ
# from build to build: it is the same test in both.
printf 'add_test(Alpha true)\nadd_test(InstalledTree true)\nadd_test(InstalledDemo true)\nadd_test(Beta true)\nadd_test("P/T.X/A  # GetParam() = 8-byte object <01-02>" true)\n' \
    >"$work/main/CTestTestfile.cmake"
printf 'add_test(Alpha true)\nadd_test(Beta true)\nadd_test("P/T.X/A  # GetParam() = 8-byte object <7F-03>" true)\n' >"$work/asan/CTestTestfile.cmake"
status=0
expect() {
    if [ "$2" != "$3" ]; then
        printf '%s:\n  expected: %s\n  got:      %s\n' "$1" "$2" "$3"
        status=1
    fi
}
report="$root/scripts/stage-report.sh"
expect "no tests" "=== run-tests: tsa: done in 1m 05s ===" "$("$report" tsa 65)"
expect "main" "=== run-tests: main: 5 tests passed in 5m 02s ===" \
    "$("$report" main 302 "$work/main" "$work/main")"
expect "asan" "=== run-tests: asan: 3 tests passed in 0m 09s; 2 fewer than main (InstalledDemo, \
InstalledTree: left out under the sanitizer: an installed program runs without its runtime) ===" \
    "$("$report" asan 9 "$work/asan" "$work/main")"
expect "no main build" "=== run-tests: tsan: 3 tests passed in 61m 00s ===" \
    "$("$report" tsan 3660 "$work/asan" "$work/none")"
"$report" asan 1m >/dev/null 2>&1
expect "bad seconds" 2 $?
exit $status
