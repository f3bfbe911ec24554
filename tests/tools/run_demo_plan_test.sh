#!/bin/sh
# What scripts/run-demo.sh would run (--dry-run), typed in another folder:
# a relative output folder is taken from there, the tools the
# documentation names are built with the demo (into build/bin), live
# records only when asked, the recording options go with --live only, and
# a length out of range stops it before anything is built.
set -u
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
status=0
expect() {
    if [ "$2" != "$3" ]; then
        printf '%s:\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3"
        status=1
    fi
}
build="cmake --build build -j $(nproc) --target zanthe-demo sample_pictures gstzanthe zanthectl \
camsnap camsimctl ovl2png png2ovl bin"
hint="run-demo.sh: the launcher and every tool are in $root/build/bin; to run the
documentation's commands as they are written, in this shell:
    export PATH=\"$root/build/bin:\$PATH\""

expect "a relative folder" "scripts/setup-debian.sh
cmake -S $root -B build -G Ninja -DZANTHE_WERROR=ON
$build
mkdir -p -- $work/clips/today
tests/support/isolate.sh build/tools/demo/zanthe-demo --seconds 3 --out $work/clips/today \
--samples $root/build/samples
$hint" "$("$root/scripts/run-demo.sh" --dry-run clips/today 3 2>&1)"

expect "live, recording" "scripts/setup-debian.sh
cmake -S $root -B build -G Ninja -DZANTHE_WERROR=ON
$build
mkdir -p -- /srv/live
$hint
exec build/tools/launch/zanthe-launch build/tools/demo/zanthe-demo --live --record --out /srv/live \
--samples $root/build/samples" "$("$root/scripts/run-demo.sh" -n --live --record /srv/live 2>&1)"

live=$("$root/scripts/run-demo.sh" -n --live 2>&1 | tail -n 1)
expect "live, not told" "exec build/tools/launch/zanthe-launch build/tools/demo/zanthe-demo --live \
--out $root/demo-live --samples $root/build/samples" "$live"

out=$("$root/scripts/run-demo.sh" --no-record 2>&1)
expect "--no-record without --live: exit" 2 $?
expect "--no-record without --live" \
    "run-demo.sh: --no-record goes with --live (the demo's own run always writes its videos)" "$out"
# A length the demo would refuse stops the script before it builds anything.
for seconds in 1 601 x 99999999999999999999; do
    out=$("$root/scripts/run-demo.sh" --dry-run clips "$seconds" 2>&1)
    expect "SECONDS $seconds: exit" 2 $?
    expect "SECONDS $seconds" "run-demo.sh: SECONDS must be a number, 2..600" "$out"
done
exit $status
