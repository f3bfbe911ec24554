#!/bin/sh
# The main job on the simulated camera: builds the library, then runs the
# pipeline demo (a set-up process, client processes placing texts, pictures,
# a canvas and a raw overlay, and an encoder process: a GStreamer pipeline
# whose zantheoverlay elements set up and blend every frame of two streams
# at 30 frames a second).  Writes an mp4 file per stream, frames of both as
# PNG, a contact sheet and a preview page.  Sets up a fresh Debian 12 machine
# first.  Live, the encoder alone runs on the machine's own registry until
# interrupted, for watching overlays placed with zanthectl.
set -eu

usage() {
    cat <<'USAGE'
usage: scripts/run-demo.sh [-v|--verbose] [OUTPUT_FOLDER] [SECONDS]
       scripts/run-demo.sh --live [-v|--verbose] [OUTPUT_FOLDER]
Builds the library and runs the demo on the simulated camera.
  OUTPUT_FOLDER  videos, frames, contact sheet and preview page
                 (default demo-frames, live: demo-live, in the source tree)
  SECONDS        how long the encoder runs, 2..600 (default 10)
  --live         the encoder alone on this machine's registry until Ctrl-C:
                 place, move and hide overlays with the zanthectl commands it
                 prints and watch them on its preview page
  -v, --verbose  the library's messages on standard error too
  -h, --help     this help
USAGE
}

live=0
verbose=""
while [ $# -gt 0 ]; do
    case "$1" in
        -h | --help) usage; exit 0 ;;
        --live) live=1 ;;
        -v | --verbose) verbose=--verbose ;;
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
seconds=${2:-10}
case "$seconds" in
    '' | *[!0-9]*) echo "run-demo.sh: SECONDS must be a number, 2..600" >&2; exit 2 ;;
esac

cd "$(dirname "$0")/.."
root=$(pwd)
if [ "$live" = 1 ]; then out=${1:-$root/demo-live}; else out=${1:-$root/demo-frames}; fi
scripts/setup-debian.sh
cmake -S "$root" -B build -G Ninja -DZANTHE_WERROR=ON
cmake --build build -j "$(nproc)" --target zanthe-demo sample_pictures gstzanthe zanthectl
mkdir -p -- "$out"
if [ "$live" = 1 ]; then
    # On the machine's own shared objects, so that zanthectl in any shell
    # (through zanthe-launch) reaches the same registry and driver.
    exec build/tools/launch/zanthe-launch build/tools/demo/zanthe-demo --live --out "$out" \
        --samples "$root/build/samples" $verbose
fi
# In a mount namespace of its own, so the machine's shared objects stay as
# they are; the frames land in $out.
exec tests/support/isolate.sh build/tools/demo/zanthe-demo --seconds "$seconds" --out "$out" \
    --samples "$root/build/samples" $verbose
