#!/bin/sh
# The main job on the simulated camera: builds the library, then runs the
# pipeline demo (a set-up process, client processes placing texts, pictures,
# a canvas and a raw overlay, and an encoder process setting up every frame
# of two streams at 30 frames a second).  Writes frames of both streams as
# PNG, a contact sheet and a preview page.  Sets up a fresh Debian 12
# machine first.
#
#   scripts/run-demo.sh [OUTPUT_FOLDER] [SECONDS]
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-$root/demo-frames}
seconds=${2:-10}
scripts/setup-debian.sh
cmake -S "$root" -B build -G Ninja -DZANTHE_WERROR=ON
cmake --build build -j "$(nproc)" --target zanthe-demo sample_pictures
mkdir -p "$out"
out=$(cd "$out" && pwd)
# In a mount namespace of its own, so the machine's shared objects stay as
# they are; the frames land in $out.
exec tests/support/isolate.sh build/tools/demo/zanthe-demo --seconds "$seconds" --out "$out" \
    --samples "$root/build/samples"
