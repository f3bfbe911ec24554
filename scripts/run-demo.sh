#!/bin/sh
# The main job on the simulated camera: builds the library, then runs the
# demo (a clock text updated every second and a raw overlay it draws itself)
# and writes composed frames of channel 0 as PNG files.  Sets up a fresh
# Debian 12 machine first.
#
#   scripts/run-demo.sh [OUTPUT_FOLDER] [SECONDS]
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-$root/demo-frames}
seconds=${2:-5}
scripts/setup-debian.sh
cmake -S "$root" -B build -G Ninja -DZANTHE_WERROR=ON
cmake --build build -j "$(nproc)" --target zanthe-demo
mkdir -p "$out"
out=$(cd "$out" && pwd)
# In a mount namespace of its own, so the machine's shared objects stay as
# they are; the frames land in $out.
exec tests/support/isolate.sh build/tools/demo/zanthe-demo --seconds "$seconds" --out "$out"
