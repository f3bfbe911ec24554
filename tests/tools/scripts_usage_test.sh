#!/bin/sh
# The README's scripts answer --help with their usage and do nothing
# else (no set-up, no build); an unknown option is refused.  A stage that
# does not exist keeps a script that ignores its options from starting the
# suite inside the suite.
set -u
cd "$1"
export ZANTHE_TEST_STAGES=no-such-stage
status=0
for script in run-tests run-demo run-camera; do
    out=$(timeout 20 "scripts/$script.sh" --help 2>&1)
    code=$?
    case "$out" in
        "usage: scripts/$script.sh "*) ;;
        *) echo "$script.sh --help printed: $out"; status=1 ;;
    esac
    [ "$code" -eq 0 ] || { echo "$script.sh --help exited $code"; status=1; }
done
timeout 20 scripts/run-tests.sh --no-such-option >/dev/null 2>&1
code=$?
[ "$code" -eq 2 ] || { echo "run-tests.sh --no-such-option exited $code"; status=1; }
exit $status
