#!/bin/sh
# Measures the figures of docs/figures.md and writes them into docs/: the
# tables (docs/figures.md) and the plots of the scaling curves (docs/*.png).
# Builds the benchmarks (RelWithDebInfo) in build/, runs each program several
# passes in a private /dev/shm, and plots with matplotlib, which it installs
# (python3-matplotlib) when missing; only this command uses it.
#
#   scripts/measure-figures.sh [--baseline OTHER_BUILD_DIR]
#
# With --baseline, the same programs of another build (another tree's build
# folder, e.g. of main) run in turn with these, pass by pass, and the tables
# show both.
# ZANTHE_FIGURE_REPETITIONS (default 5) sets the number of passes.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
baseline=""
if [ "${1:-}" = "--baseline" ]; then
    baseline=$(cd "$2" && pwd)
fi
scripts/setup-debian.sh
# Debian's interpreter, where python3-matplotlib installs.
python=/usr/bin/python3
if ! "$python" -c 'import matplotlib' 2>/dev/null; then
    if [ "$(id -u)" = 0 ]; then as_root=""; else as_root=sudo; fi
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        python3-matplotlib
fi

cmake -S "$root" -B build -G Ninja -DZANTHE_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)"

repetitions=${ZANTHE_FIGURE_REPETITIONS:-5}
# The raw results stay in the build folder for replotting:
#   /usr/bin/python3 scripts/figures.py build/figures docs
results=build/figures
rm -rf "$results"
mkdir -p "$results"
run() {  # run BINARY OUTPUT [ARGS...]
    binary=$1
    output=$2
    shift 2
    tests/support/isolate.sh "$binary" --benchmark_min_time=0.2 \
        --benchmark_out="$output" --benchmark_out_format=json "$@" >/dev/null
}
for name in text glyphcast api registry canvas scaling; do
    program="build/bench/$name/bench_$name"
    [ -x "$program" ] || continue
    other="$baseline/bench/$name/bench_$name"
    extra=""
    [ "$name" = scaling ] && extra="--scaling_window_ms=250"
    echo "measure-figures: bench_$name"
    # One pass at a time, the baseline's and this tree's in turn, so both see
    # the same machine; figures.py takes the medians.
    i=1
    while [ "$i" -le "$repetitions" ]; do
        # shellcheck disable=SC2086
        if [ -n "$baseline" ] && [ -x "$other" ]; then
            run "$other" "$results/bench_$name.baseline.$i.json" $extra
        fi
        # shellcheck disable=SC2086
        run "$program" "$results/bench_$name.$i.json" $extra
        i=$((i + 1))
    done
done
"$python" scripts/figures.py "$results" docs
echo "measure-figures: wrote docs/figures.md and docs/*.png"
