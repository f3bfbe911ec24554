#!/bin/sh
# One summary line of a stage of scripts/run-tests.sh:
#
#   scripts/stage-report.sh STAGE SECONDS [BUILD_DIR [MAIN_BUILD_DIR]]
#
# "=== run-tests: STAGE: done in 1m 05s ===", or with the stage's build
# folder "=== run-tests: STAGE: 440 tests passed in 5m 02s ===".  With the
# main stage's folder as well it names the tests the stage left out and
# why, e.g. the sanitizer builds, which cannot run installed programs.
set -eu

usage() {
    echo "usage: scripts/stage-report.sh STAGE SECONDS [BUILD_DIR [MAIN_BUILD_DIR]]"
}
case "${1:-}" in
    -h | --help) usage; exit 0 ;;
esac
if [ $# -lt 2 ] || [ $# -gt 4 ]; then
    usage >&2
    exit 2
fi
stage=$1
seconds=$2
case "$seconds" in
    '' | *[!0-9]*) echo "stage-report.sh: SECONDS must be a number" >&2; exit 2 ;;
esac
took=$(printf '%dm %02ds' $((seconds / 60)) $((seconds % 60)))
if [ $# -lt 3 ]; then
    echo "=== run-tests: $stage: done in $took ==="
    exit 0
fi

# The names of the tests registered in a build folder, sorted.  A
# parameterised test's name is cut before its "# GetParam() = ..." part,
# which prints the parameter's bytes (addresses among them) and so differs
# from build to build.
tests_of() {
    (cd "$1" && ctest -N) | sed -n 's/^ *Test *#[0-9]*: //p' | sed 's/  *# GetParam() = .*//' | sort
}
list=$(mktemp)
main_list=$(mktemp)
trap 'rm -f "$list" "$main_list"' EXIT
tests_of "$3" >"$list"
count=$(wc -l <"$list")
line="$count tests passed in $took"
if [ $# -eq 4 ] && [ -d "$4" ]; then
    tests_of "$4" >"$main_list"
    missing=$(comm -23 "$main_list" "$list")
    if [ -n "$missing" ]; then
        fewer=$(printf '%s\n' "$missing" | wc -l)
        names=$(printf '%s\n' "$missing" | paste -sd, - | sed 's/,/, /g')
        why="left out"
        case "$stage" in
            asan | tsan) why="left out under the sanitizer: an installed program runs without its runtime" ;;
        esac
        line="$line; $fewer fewer than main ($names: $why)"
    fi
fi
echo "=== run-tests: $stage: $line ==="
