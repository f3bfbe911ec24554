#!/bin/sh
# check_installed_demo.sh BUILD_DIR PREFIX CMAKE: installs the build into
# PREFIX and runs what was installed from there: zanthe-launch shows the
# installed zantheoverlay and camsimblend to gst-inspect-1.0, and the installed demo finds
# its element and its sample pictures under the prefix.
set -eu
build=$1 prefix=$2 cmake=$3
rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
plugin="$prefix/lib/gstreamer-1.0/libgstzanthe.so"
camsim_plugin="$prefix/lib/gstreamer-1.0/libgstcamsim.so"
for file in bin/zanthe-launch bin/zanthe-demo lib/gstreamer-1.0/libgstzanthe.so lib/gstreamer-1.0/libgstcamsim.so \
    share/zanthe/samples/sample.ovl share/zanthe/samples/sample-scalable.ovl; do
    [ -e "$prefix/$file" ] || { echo "missing $file"; exit 1; }
done
export GST_REGISTRY="$prefix/registry.bin"

# The wrapper preloads the installed driver and finds the installed plugin.
"$prefix/bin/zanthe-launch" gst-inspect-1.0 zantheoverlay >"$prefix/inspect.out" 2>"$prefix/inspect.err"
[ ! -s "$prefix/inspect.err" ] || { echo "gst-inspect-1.0 warned:"; cat "$prefix/inspect.err"; exit 1; }
grep -q "Filename *$plugin\$" "$prefix/inspect.out" ||
    { echo "gst-inspect-1.0 did not show $plugin:"; cat "$prefix/inspect.out"; exit 1; }
"$prefix/bin/zanthe-launch" gst-inspect-1.0 camsimblend >"$prefix/inspect.out" 2>"$prefix/inspect.err"
[ ! -s "$prefix/inspect.err" ] || { echo "gst-inspect-1.0 warned:"; cat "$prefix/inspect.err"; exit 1; }
grep -q "Filename *$camsim_plugin\$" "$prefix/inspect.out" ||
    { echo "gst-inspect-1.0 did not show $camsim_plugin:"; cat "$prefix/inspect.out"; exit 1; }
[ "$("$prefix/bin/zanthe-launch" --version)" = "$("$prefix/bin/zanthe-demo" --version | sed 's/zanthe-demo/zanthe-launch/')" ] ||
    { echo "zanthe-launch --version"; exit 1; }

# The installed demo, with no --samples, from another folder.
cd "$prefix"
"$prefix/bin/zanthe-demo" --seconds 2 --out "$prefix/demo" >"$prefix/demo.out" 2>&1 ||
    { echo "installed zanthe-demo failed:"; cat "$prefix/demo.out"; exit 1; }
grep -q "^zanthe-demo: contact sheet: $prefix/demo/contact-sheet.png\$" "$prefix/demo.out" ||
    { echo "installed zanthe-demo:"; cat "$prefix/demo.out"; exit 1; }
[ -s "$prefix/demo/stream1.mp4" ] || { echo "no stream1.mp4"; exit 1; }
