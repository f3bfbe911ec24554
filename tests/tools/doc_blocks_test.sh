#!/bin/sh
# The shell blocks of a document marked "<!-- as pasted: ... -->" run one
# after the other, exactly as written, in a folder that stands for the source
# tree after the demo command (its build/ is this build): no tool on the
# PATH beforehand, so the blocks must put it there themselves.  A block's
# background job (the source clock's follower) is stopped at the end and
# must end cleanly; the mp4 files the blocks write must be there.
#
#   doc_blocks_test.sh DOCUMENT BUILD_DIR
set -u
document=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$build" "$work/build"

# The marked fenced blocks, in order.
awk '
    /<!-- as pasted: / { armed = 1; next }
    /^```/ {
        if (inside) { inside = 0; armed = 0; next }
        if (armed) { inside = 1; next }
    }
    inside { print }
' "$document" >"$work/blocks.sh"
if ! grep -q "gst-launch-1.0" "$work/blocks.sh"; then
    echo "no marked block with a pipeline in $document:"
    cat "$work/blocks.sh"
    exit 1
fi

cat >"$work/run.sh" <<'RUN'
set -e
. ./blocks.sh
# The background job of the blocks, as a user's Ctrl-C or kill ends it.
follower=$!
sleep 1
kill "$follower"
wait "$follower"
RUN
# GStreamer's registry in the scratch folder; sanitizer builds: GStreamer
# itself is not instrumented and keeps its caches.
(cd "$work" && env GST_REGISTRY="$work/registry.bin" ASAN_OPTIONS=detect_leaks=0 \
    TSAN_OPTIONS=halt_on_error=1:ignore_noninstrumented_modules=1 sh ./run.sh \
    >"$work/out" 2>"$work/err")
code=$?
status=0
if [ "$code" -ne 0 ]; then
    echo "the blocks exited $code"
    status=1
fi
for file in stream0.mp4:20000 stream1.mp4:5000; do
    name=${file%%:*}
    size=$(stat -c %s "$work/$name" 2>/dev/null || echo 0)
    if [ "$size" -lt "${file#*:}" ]; then
        echo "$name: $size bytes"
        status=1
    fi
done
if ! grep -qx "zanthectl: following text 2: drawn again when its time changes (every second) until Ctrl-C" \
    "$work/err"; then
    echo "the source clock was not followed"
    status=1
fi
if grep -q "not found\|warning" "$work/err"; then
    echo "a block complained"
    status=1
fi
if [ "$status" -ne 0 ]; then
    echo "--- blocks"; cat "$work/blocks.sh"
    echo "--- out"; cat "$work/out"
    echo "--- err"; cat "$work/err"
fi
exit $status
