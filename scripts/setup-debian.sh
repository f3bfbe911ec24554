#!/bin/sh
# Installs what building and testing need on Debian 12, when it is missing,
# and creates the settings directory the isolated tests mount over.
set -eu

# zanthe-camera: the RTSP server, libsoup 3 and libxml2 (x264, JPEG and the
# RTSP client of its tests come with the GStreamer packages).
# GStreamer: the zantheoverlay element and its tests (development files,
# GstCheck), the demo's encode pipeline (test source, scaling, x264, mp4,
# H.264 decoding for the tests) and the benchmark's yardstick (textoverlay
# and clockoverlay are in gstreamer1.0-x, gdkpixbufoverlay in -good).
# Highway: the simulated camera's vector blend.
packages="build-essential cmake ninja-build pkg-config git
  libglib2.0-dev libjansson-dev libpng-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
  fonts-wqy-zenhei
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libpango1.0-dev libcairo2-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
  gstreamer1.0-libav gstreamer1.0-x libhwy-dev
  clang libclang-rt-14-dev util-linux
  libgstrtspserver-1.0-dev gstreamer1.0-rtsp libsoup-3.0-dev libxml2-dev"
# The ONVIF client of the camera's tests runs on Node: Debian's nodejs and
# npm, unless a node is installed already (another node's npm conflicts).
if ! command -v node >/dev/null 2>&1; then
    packages="$packages nodejs npm"
fi
# The web page's browser test drives Debian's Chromium (headless) and checks
# the RTSP stream with ffmpeg.
packages="$packages chromium ffmpeg"
# Installed when the package archive has them; the build works without.
# doxygen: the `doc` target (rendered documentation of include/zanthe.h).
optional="doxygen"

missing=""
for package in $packages; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    case "$status" in
        *"ok installed"*) ;;
        *) missing="$missing $package" ;;
    esac
done

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

if [ -n "$missing" ]; then
    echo "setup-debian: installing$missing"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    # shellcheck disable=SC2086
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi

for package in $optional; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    case "$status" in
        *"ok installed"*) continue ;;
    esac
    if apt-cache show "$package" >/dev/null 2>&1; then
        echo "setup-debian: installing optional $package"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
            "$package" || echo "setup-debian: $package not installed; continuing without it"
    else
        echo "setup-debian: optional $package is not available; continuing without it"
    fi
done

# The isolated tests mount a private tmpfs here; the directory must exist.
if [ ! -d /usr/share/veyrad ]; then
    as_root mkdir -p /usr/share/veyrad
fi
