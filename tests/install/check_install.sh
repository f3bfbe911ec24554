#!/bin/sh
# check_install.sh BUILD_DIR PREFIX CC SOURCE CMAKE GENERATOR MAKE_PROGRAM VERSION:
# installs the build into PREFIX, then builds SOURCE and the installed
# encoder example as plain C11 twice, with the flags pkg-config gives and as
# a CMake project with find_package(zanthe), and runs them; the quick start
# and the encoder run beside a registry made with the installed zanthectl,
# as the camera's set-up process makes it.
set -eu
build=$1 prefix=$2 cc=$3 source=$4 cmake=$5 generator=$6 make_program=$7 version=$8
here=$(dirname "$0")
rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for file in include/zanthe.h lib/pkgconfig/zanthe.pc lib/cmake/zanthe/zantheConfig.cmake \
    lib/cmake/zanthe/zantheConfigVersion.cmake include/camsim.h lib/pkgconfig/camsim.pc \
    bin/camsimctl include/phrasemill.h lib/pkgconfig/zanthe-encoder.pc; do
    [ -f "$prefix/$file" ] || { echo "missing $file"; exit 1; }
done

# The registry's tool runs from the prefix (its run path finds the library):
# with no table yet it says so and exits with 1.
tool_status=0
"$prefix/bin/zanthectl" status >"$prefix/zanthectl.out" || tool_status=$?
[ "$tool_status" = 1 ] || { echo "installed zanthectl status gave $tool_status"; exit 1; }
grep -q '^table: none' "$prefix/zanthectl.out" || { echo "installed zanthectl: no table line"; exit 1; }

# pkg-config: the file names the prefix it was installed to, as a plain path.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
pc_prefix=$(pkg-config --variable=prefix zanthe)
[ "$pc_prefix" = "$prefix" ] || { echo "zanthe.pc prefix is '$pc_prefix', not '$prefix'"; exit 1; }
[ "$(pkg-config --modversion zanthe)" = "$version" ] || { echo "zanthe.pc version"; exit 1; }
flags=$(pkg-config --cflags --libs zanthe)
"$cc" -std=c11 -Wall -Wextra -Werror "$source" $flags -o "$prefix/uses_the_library"
# No rpath in the program: the library must be found by the loader path only,
# and its platform libraries beside it by its own run path.
LD_LIBRARY_PATH="$prefix/lib" "$prefix/uses_the_library"

# The set-up process's part, with the installed tool: a fresh registry with
# stream 0, and a clock shown in it.
set_up_registry() {
    "$prefix/bin/zanthectl" init
    "$prefix/bin/zanthectl" stream add 0
    "$prefix/bin/zanthectl" text --stream 0 --at 0.05,0.9 --normalised --visible "%H:%M:%S" \
        >/dev/null
}
set_up_registry

# The README's quick start, as installed with the documentation, builds and
# runs on the installed simulated camera.
examples="$prefix/share/doc/zanthe/examples"
quick_start="$examples/quick_start.c"
[ -f "$quick_start" ] || { echo "missing $quick_start"; exit 1; }
"$cc" -std=c11 -Wall -Wextra -Werror "$quick_start" $flags -o "$prefix/quick_start"
LD_LIBRARY_PATH="$prefix/lib" LD_PRELOAD="$prefix/lib/libcamsim.so" "$prefix/quick_start" \
    >"$prefix/quick_start.out"
grep -qx "resized: 460800 bytes a buffer" "$prefix/quick_start.out" ||
    { echo "quick start:"; cat "$prefix/quick_start.out"; exit 1; }

# The encoder example builds from the installed package (zanthe-encoder: the
# text-modifier library it calls) and shows the clock in its frame.
encoder="$examples/encoder.c"
encoder_flags=$(pkg-config --cflags --libs zanthe-encoder camsim)
"$cc" -std=c11 -Wall -Wextra -Werror "$encoder" $encoder_flags -o "$prefix/encoder"
check_encoder() {
    set_up_registry
    rm -f "$prefix/frame.png"
    LD_LIBRARY_PATH="$prefix/lib" "$1" 3 "$prefix/frame.png" >"$prefix/encoder.out"
    grep -qx "stream 0: 3 frames at 30 a second, 1 refresh, 1 overlay" "$prefix/encoder.out" &&
        [ -s "$prefix/frame.png" ] ||
        { echo "encoder $1:"; cat "$prefix/encoder.out"; exit 1; }
}
check_encoder "$prefix/encoder"

# The simulated camera is a library of its own for clients' tests.
camera_flags=$(pkg-config --cflags --libs zanthe camsim)
"$cc" -std=c11 -Wall -Wextra -Werror "$here/uses_the_camera.c" $camera_flags \
    -o "$prefix/uses_the_camera"
LD_LIBRARY_PATH="$prefix/lib" "$prefix/uses_the_camera"
"$prefix/bin/camsimctl" status | grep -qx "overlays: 0" || { echo "camsimctl status"; exit 1; }

# find_package(zanthe): the imported target carries include path and library.
client="$prefix/client-build"
"$cmake" -S "$here/find_package" -B "$client" -G "$generator" \
    -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$prefix" -DZANTHE_EXPECTED_VERSION="$version" \
    -DZANTHE_CLIENT_SOURCE="$source" -DZANTHE_ENCODER_SOURCE="$encoder" >/dev/null
"$cmake" --build "$client" >/dev/null
"$client/uses_the_library"
check_encoder "$client/encoder"

# The version file refuses another minor version.
if "$cmake" -S "$here/find_package" -B "$prefix/wrong-version" -G "$generator" \
    -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$prefix" -DZANTHE_EXPECTED_VERSION=9.9.0 \
    -DZANTHE_CLIENT_SOURCE="$source" >/dev/null 2>&1; then
    echo "find_package(zanthe 9.9.0 EXACT) was satisfied by $version"
    exit 1
fi
