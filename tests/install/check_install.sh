#!/bin/sh
# check_install.sh BUILD_DIR PREFIX CC SOURCE: installs the build into PREFIX,
# builds SOURCE as plain C11 with the flags pkg-config gives, and runs it.
set -eu
build=$1 prefix=$2 cc=$3 source=$4
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in include/zanthe.h lib/pkgconfig/zanthe.pc; do
    [ -f "$prefix/$file" ] || { echo "missing $file"; exit 1; }
done
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs zanthe)
"$cc" -std=c11 -Wall -Wextra -Werror "$source" $flags -o "$prefix/uses_the_library"
# No rpath in the program: the library must be found by the loader path only,
# and its platform libraries beside it by its own run path.
LD_LIBRARY_PATH="$prefix/lib" "$prefix/uses_the_library"
