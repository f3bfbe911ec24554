// Cost of the canvas item edits (each maps the table, copies the 19 KB
// canvas out and back under the lock) and of registering a picture (which
// also reads the file's header and status).
//
//   tests/support/isolate.sh build/bench/canvas/bench_canvas
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "zanthe.h"

namespace {

// Value-initialised, so the position, the colours and every other field not set here stay zero,
// and the eight characters copied in are followed by a zero byte.
overlay_composed_text sample_item() {
    overlay_composed_text item{};
    std::strcpy(item.text, "Camera 1");
    item.font_size = 32;
    return item;
}

void BM_CanvasVisibility(benchmark::State &state) {
    overlay_table_init();
    const int handle = overlay_composed_canvas_create(0, 0, false, 1920, 1080);
    const overlay_composed_text item = sample_item();
    overlay_composed_add_text(handle, &item);
    // Flipped before each call, so every call asks for the opposite of the one before and none
    // repeats a state already set.
    bool visible = false;
    for (auto _ : state) {
        visible = !visible;
        // The 1 is the item's id: this counts on the first text added to a fresh canvas getting
        // that id.
        benchmark::DoNotOptimize(overlay_composed_set_overlay_visibility(handle, 1, visible));
    }
    overlay_table_deinit();
}
BENCHMARK(BM_CanvasVisibility);

void BM_CanvasAddRemove(benchmark::State &state) {
    overlay_table_init();
    const int handle = overlay_composed_canvas_create(0, 0, false, 1920, 1080);
    const overlay_composed_text item = sample_item();
    // Each pass removes the item it added, so the canvas is empty again for the next one and
    // cannot fill up however many iterations run. The time reported is for the pair.
    for (auto _ : state) {
        const int id = overlay_composed_add_text(handle, &item);
        benchmark::DoNotOptimize(overlay_composed_remove_text(handle, id));
    }
    overlay_table_deinit();
}
BENCHMARK(BM_CanvasAddRemove);

void BM_ImageCreateDestroy(benchmark::State &state) {
    overlay_table_init();
    const char *scratch = std::getenv("ZANTHE_TEST_SCRATCH");
    const std::string path = std::string(scratch != nullptr ? scratch : "/tmp") + "/bench.ovl";
    // A 64 x 64 plain picture.
    const unsigned char header[16] = {'o', 'g', '4', 0, 0, 16, 64, 0, 64, 0, 0xff, 0, 0, 0, 0, 0};
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        state.SkipWithError("cannot write the picture");
        return;
    }
    std::fwrite(header, 1, sizeof header, file);
    const std::string pixels(64 * 64 * 4, '\x7f');
    std::fwrite(pixels.data(), 1, pixels.size(), file);
    // Closing flushes the buffered bytes, so the whole picture is on disk before the loop first
    // registers it; writing it is not timed.
    std::fclose(file);
    overlay_image_desc desc{};
    std::snprintf(desc.path, sizeof desc.path, "%s", path.c_str());
    for (auto _ : state) {
        const int handle = overlay_image_create(&desc, 0, 0, 0);
        benchmark::DoNotOptimize(overlay_image_destroy(handle));
    }
    overlay_table_deinit();
}
BENCHMARK(BM_ImageCreateDestroy);

}  // namespace

BENCHMARK_MAIN();
