#!/bin/sh
# The camera on the network, on the simulated camera of this machine: builds
# zanthe-camera and runs it until Ctrl-C on the machine's own registry, so
# that zanthectl in any shell (through zanthe-launch) places overlays in the
# same streams.  Sets up a fresh Debian 12 machine first.
set -eu

usage() {
    cat <<'USAGE'
usage: scripts/run-camera.sh --users FILE [OPTION]...
Builds zanthe-camera and runs it on the simulated camera until Ctrl-C: both
streams over RTSP (rtsp://127.0.0.1:8554/stream0, /stream1), snapshots and
the ONVIF device over HTTP (port 8080).
  --users FILE   the users, one name:level:password a line (level
                 Administrator, Operator or User); only you may read it
                 (chmod 600 FILE)
  OPTION         any other option of zanthe-camera (--listen, --rtsp-port,
                 --http-port, --streams, --source, --state-dir, --images, -v);
                 build/camera/zanthe-camera --help tells them all
  -h, --help     this help
USAGE
}

for argument in "$@"; do
    case "$argument" in
        -h | --help) usage; exit 0 ;;
    esac
done

cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup-debian.sh
cmake -S "$root" -B build -G Ninja -DZANTHE_WERROR=ON
cmake --build build -j "$(nproc)" --target zanthe-camera gstzanthe gstcamsim sample_pictures \
    zanthectl
if [ ! -x build/camera/zanthe-camera ]; then
    echo "run-camera.sh: zanthe-camera was not built (gst-rtsp-server, libsoup 3 or libxml2 missing?)" >&2
    exit 1
fi
# The camera state (the ONVIF service's OSDs) stays in the source tree's
# camera-state/ unless --state-dir says otherwise.
exec build/camera/zanthe-camera --state-dir "$root/camera-state" "$@"
