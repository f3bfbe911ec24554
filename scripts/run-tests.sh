#!/bin/sh
# Builds everything and runs every test: the warning-free build with the
# whole test suite, the AddressSanitizer+UBSan and ThreadSanitizer builds
# with the suite again, the library, the elements and the tools built with
# clang's thread-safety analysis, the fuzzers for a short while, and one
# pass of each benchmark.
# Sets up a fresh Debian 12 machine first.
#
#   scripts/run-tests.sh            everything
#   ZANTHE_TEST_STAGES="main asan"  only some stages (main asan tsan tsa fuzz bench)
set -eu

usage() {
    cat <<EOF
usage: scripts/run-tests.sh [-h|--help]
Sets up a fresh Debian 12 machine, builds everything and runs every test.
Stages, in order: main (warning-free build, whole suite), asan
(AddressSanitizer+UBSan, suite again), tsan (ThreadSanitizer, suite again),
tsa (the library, the elements and the tools under clang's thread-safety
analysis), fuzz (each fuzzer for ZANTHE_FUZZ_SECONDS seconds, default 30),
bench (one pass of each benchmark).  Each stage ends with a line of its
tests and its time (the sanitizer stages name the tests of the main stage
they leave out), and these lines come again at the end.
  ZANTHE_TEST_STAGES="main asan"  only these stages
  -h, --help                      this help
EOF
}

case "${1:-}" in
    -h | --help) usage; exit 0 ;;
    "") ;;
    *) usage >&2; exit 2 ;;
esac

cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup-debian.sh

stages=${ZANTHE_TEST_STAGES:-main asan tsan tsa fuzz bench}
jobs=$(nproc)

configure_and_test() {
    dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DZANTHE_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ctest -j "$jobs" --output-on-failure --no-tests=error)
    tested=$dir
}

# Each stage's summary line, printed as it ends and again at the end.
summary=""
for stage in $stages; do
    echo "=== run-tests: $stage ==="
    started=$(date +%s)
    tested=""
    case "$stage" in
        main)
            configure_and_test build ;;
        asan)
            ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            configure_and_test build-asan -DCMAKE_BUILD_TYPE=Debug \
                -DZANTHE_SANITIZE=address,undefined -DZANTHE_BUILD_BENCH=OFF ;;
        tsan)
            TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
            configure_and_test build-tsan -DCMAKE_BUILD_TYPE=Debug \
                -DZANTHE_SANITIZE=thread -DZANTHE_BUILD_BENCH=OFF ;;
        tsa)
            # The library, the GStreamer elements (zantheoverlay, camsimblend)
            # and the tools: their locks carry the annotations of
            # src/common/mutex.hpp, and a finding fails the build.  Tests,
            # benchmarks and examples are left out.
            CC=clang CXX=clang++ cmake -S "$root" -B build-tsa -G Ninja -DZANTHE_WERROR=ON \
                -DZANTHE_THREAD_SAFETY_ANALYSIS=ON -DZANTHE_BUILD_TESTS=OFF \
                -DZANTHE_BUILD_BENCH=OFF -DZANTHE_BUILD_EXAMPLES=OFF
            cmake --build build-tsa -j "$jobs" ;;
        fuzz)
            CC=clang CXX=clang++ cmake -S "$root" -B build-fuzz -G Ninja -DZANTHE_FUZZ=ON \
                -DZANTHE_SANITIZE=address,undefined -DZANTHE_BUILD_BENCH=OFF \
                -DZANTHE_BUILD_TOOLS=OFF -DCMAKE_BUILD_TYPE=Debug
            # Only the fuzzers themselves (every test program built with
            # clang would double the stage's time).
            fuzz_targets=$(ninja -C build-fuzz -t targets all |
                           sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
            # shellcheck disable=SC2086
            cmake --build build-fuzz -j "$jobs" --target $fuzz_targets
            for fuzzer in build-fuzz/tests/fuzz/fuzz_*; do
                name=$(basename "$fuzzer" | sed 's/^fuzz_//')
                corpus="$root/tests/fuzz/corpus/$name"
                work=$(mktemp -d)
                [ -d "$corpus" ] && cp "$corpus"/* "$work"/ 2>/dev/null || true
                tests/support/isolate.sh "$fuzzer" -max_total_time="${ZANTHE_FUZZ_SECONDS:-30}" \
                    -print_final_stats=1 "$work"
                rm -rf "$work"
            done ;;
        bench)
            cmake --build build -j "$jobs"
            for bench in build/bench/*/bench_*; do
                [ -x "$bench" ] || continue
                tests/support/isolate.sh "$bench" --benchmark_min_time=0.01
            done ;;
        *)
            echo "run-tests: unknown stage $stage" >&2
            exit 2 ;;
    esac
    took=$(($(date +%s) - started))
    if [ -n "$tested" ]; then
        # The sanitizer stages say which tests of the main stage they leave out.
        line=$(scripts/stage-report.sh "$stage" "$took" "$tested" build)
    else
        line=$(scripts/stage-report.sh "$stage" "$took")
    fi
    echo "$line"
    summary="$summary$line
"
done
printf '%s' "$summary"
echo "=== run-tests: all stages passed ==="
