#!/bin/sh
# Runs a test program in a mount namespace of its own, with a fresh tmpfs on
# /dev/shm, a private /usr/share/veyrad (the settings directory) and a private
# scratch directory, so tests run in parallel and never see or remove the
# machine's own shared objects.
#
#   isolate.sh PROGRAM [ARGS...]
set -eu

if [ "${ZANTHE_TEST_ISOLATED:-}" != "inside" ]; then
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/zanthe-test.XXXXXX")
    if [ "$(id -u)" = 0 ]; then flags=-m; else flags=-Urm; fi
    set +e
    ZANTHE_TEST_ISOLATED=inside ZANTHE_TEST_SCRATCH="$scratch" \
        unshare $flags --propagation private "$0" "$@"
    status=$?
    set -e
    rm -rf "$scratch"
    exit $status
fi

if [ ! -d /usr/share/veyrad ]; then
    echo "isolate.sh: /usr/share/veyrad is missing; run scripts/setup-debian.sh" >&2
    exit 77
fi
mount -t tmpfs -o mode=1777 zanthe-shm /dev/shm
mount -t tmpfs -o mode=0755 zanthe-settings /usr/share/veyrad
mount -t tmpfs -o mode=0700 zanthe-scratch "$ZANTHE_TEST_SCRATCH"
export ZANTHE_TEST_ISOLATED=1
export STOWBANK_PARAMETERS="$ZANTHE_TEST_SCRATCH/stowbank.parameters"
exec "$@"
