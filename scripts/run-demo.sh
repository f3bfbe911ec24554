#!/bin/sh
# The main job on the simulated camera: builds the library, then runs the
# pipeline demo (a set-up process, client processes placing texts, pictures,
# a canvas and a raw overlay, and an encoder process: a GStreamer pipeline
# whose zantheoverlay elements set up and blend every frame of two streams
# at 30 frames a second).  Writes an mp4 file per stream, frames of both as
# PNG, a contact sheet and a preview page.  Sets up a fresh Debian 12 machine
# first.  Live, the encoder alone runs on the machine's own registry until
# interrupted, for watching overlays placed with zanthectl.  Either way the
# launcher and every tool end up in build/bin.
set -eu

usage() {
    cat <<'USAGE'
usage: scripts/run-demo.sh [-v|--verbose] [-n|--dry-run] [OUTPUT_FOLDER] [SECONDS]
       scripts/run-demo.sh --live [--record|--no-record] [-v|--verbose] [-n|--dry-run]
                           [OUTPUT_FOLDER]
Builds the library, the launcher and every tool (into build/bin), and runs
the demo on the simulated camera.
  OUTPUT_FOLDER  videos, frames, contact sheet and preview page, taken from
                 the current folder (default: demo-frames, live: demo-live,
                 in the source tree)
  SECONDS        how long the encoder runs, 2..600 (default 10)
  --live         the encoder alone on this machine's registry until Ctrl-C:
                 place, move and hide overlays with the zanthectl commands it
                 prints and watch them on its preview page
  --record       live: also record both streams, keeping their last 300 s
                 (five files a stream, the oldest written again)
  --no-record    live: record nothing (the default: a live view is for
                 watching, and 1080p fills about 45 MB a minute)
  -n, --dry-run  print the commands, run nothing
  -v, --verbose  the library's messages on standard error too
  -h, --help     this help
USAGE
}

live=0
record=""
verbose=""
dry=0
while [ $# -gt 0 ]; do
    case "$1" in
        -h | --help) usage; exit 0 ;;
        --live) live=1 ;;
        --record | --no-record) record=$1 ;;
        -v | --verbose) verbose=--verbose ;;
        -n | --dry-run) dry=1 ;;
        --) shift; break ;;
        -*) echo "run-demo.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
        *) break ;;
    esac
    shift
done
if [ $# -gt 2 ] || { [ "$live" = 1 ] && [ $# -gt 1 ]; }; then
    echo "run-demo.sh: too many arguments" >&2
    usage >&2
    exit 2
fi
if [ -n "$record" ] && [ "$live" = 0 ]; then
    echo "run-demo.sh: $record goes with --live (the demo's own run always writes its videos)" >&2
    exit 2
fi
seconds=${2:-10}
# Checked before anything is built (a number too long for the shell is out
# of range too).
case "$seconds" in
    '' | *[!0-9]*) seconds=0 ;;
esac
if [ "${#seconds}" -gt 3 ] || [ "$seconds" -lt 2 ] || [ "$seconds" -gt 600 ]; then
    echo "run-demo.sh: SECONDS must be a number, 2..600" >&2
    exit 2
fi

# A folder given is taken from where the command was typed.
here=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)
if [ $# -ge 1 ]; then
    case "$1" in
        /*) out=$1 ;;
        *) out=$here/$1 ;;
    esac
elif [ "$live" = 1 ]; then
    out=$root/demo-live
else
    out=$root/demo-frames
fi

run() {
    if [ "$dry" = 1 ]; then echo "$*"; else "$@"; fi
}

# The tools the README names are built too (bin: the launcher and every
# tool in build/bin).
run scripts/setup-debian.sh
run cmake -S "$root" -B build -G Ninja -DZANTHE_WERROR=ON
run cmake --build build -j "$(nproc)" --target zanthe-demo sample_pictures gstzanthe zanthectl \
    camsnap camsimctl ovl2png png2ovl bin
run mkdir -p -- "$out"
path_hint() {
    echo "run-demo.sh: the launcher and every tool are in $root/build/bin; to run the"
    echo "documentation's commands as they are written, in this shell:"
    echo "    export PATH=\"$root/build/bin:\$PATH\""
}
if [ "$live" = 1 ]; then
    path_hint
    # On the machine's own shared objects, so that zanthectl in any shell
    # (through zanthe-launch) reaches the same registry and driver.
    # shellcheck disable=SC2086
    run exec build/tools/launch/zanthe-launch build/tools/demo/zanthe-demo --live $record \
        --out "$out" --samples "$root/build/samples" $verbose
    exit 0
fi
# In a mount namespace of its own, so the machine's shared objects stay as
# they are; the frames land in $out.
# shellcheck disable=SC2086
run tests/support/isolate.sh build/tools/demo/zanthe-demo --seconds "$seconds" --out "$out" \
    --samples "$root/build/samples" $verbose
path_hint
