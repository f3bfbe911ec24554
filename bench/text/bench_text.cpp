// Cost of the text paths on the simulated camera: a clock update that draws
// a source text anew (new driver overlay, layout, 4-bit drawing, submit), an
// update that only moves it, a stream text update, and drawing a full-HD
// canvas of four texts.
//
//   tests/support/isolate.sh build/bench/text/bench_text
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include "camsim.h"
#include "zanthe.h"

namespace {

overlay_text_desc clock_text(uint32_t on_source) {
    overlay_text_desc desc{};
    std::strcpy(desc.text, on_source != 0 ? "Camera 1  %Y-%m-%d %H:%M:%S" : "Camera 1  Gate 4");
    desc.font_size = 48;
    desc.colors[0] = 1;
    desc.colors[1] = 0;
    desc.colors[2] = 4;
    desc.desc.position.x = 64;
    desc.desc.position.y = 48;
    return desc;
}

struct Library {
    Library() {
        camsim_reset();
        overlay_init(nullptr);
        overlay_add_stream(0);
    }
    ~Library() { overlay_deinit(); }
};

void BM_SourceClockRedraw(benchmark::State &state) {
    Library library;
    overlay_text_desc desc = clock_text(1);
    const int handle = overlay_text_create(&desc, 0, -1, 1);
    overlay_set_visibility(handle, 1, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(overlay_text_update(handle, &desc, 0));
    }
}
BENCHMARK(BM_SourceClockRedraw);

void BM_SourceTextMoveOnly(benchmark::State &state) {
    Library library;
    overlay_text_desc desc = clock_text(0);
    const int handle = overlay_text_create(&desc, 0, -1, 1);
    float x = 64;
    for (auto _ : state) {
        x = x > 1000 ? 64 : x + 2;
        desc.desc.position.x = x;
        benchmark::DoNotOptimize(overlay_text_update(handle, &desc, 0));
    }
}
BENCHMARK(BM_SourceTextMoveOnly);

void BM_StreamTextInPlaceRedraw(benchmark::State &state) {
    Library library;
    overlay_text_desc desc = clock_text(0);
    const int handle = overlay_text_create(&desc, 0, 0, 0);
    int n = 0;
    for (auto _ : state) {
        desc.text[15] = static_cast<char>('0' + (n++ % 10));  // a new text every time
        benchmark::DoNotOptimize(overlay_text_update(handle, &desc, 1));
    }
}
BENCHMARK(BM_StreamTextInPlaceRedraw);

void BM_CanvasFullHd(benchmark::State &state) {
    Library library;
    auto entry = std::make_unique<overlay_entry>();
    entry->type = OVERLAY_TYPE_COMPOSED;
    entry->desc.width = 1920;
    entry->desc.height = 1080;
    entry->desc.buffer_count = 3;
    oc_overlay_create(entry.get(), oc_get_fd(0));
    for (int i = 0; i < 4; ++i) {
        overlay_composed_text &item = entry->payload.composed.items[i];
        item.position.x = 0.05f + 0.5f * static_cast<float>(i % 2);
        item.position.y = 0.1f + 0.5f * static_cast<float>(i / 2);
        std::strcpy(item.text, "Camera 1  2026-12-22 14:16:49");
        item.font_size = 48;
        item.colors[0] = 1;
        item.colors[1] = 0;
        item.colors[2] = 4;
        entry->payload.composed.item_used[i] = 1;
        entry->payload.composed.item_visible[i] = 1;
    }
    overlay_stream_context stream{};
    stream.width = 1920;
    stream.height = 1080;
    for (auto _ : state) {
        benchmark::DoNotOptimize(oc_render_composed_text(entry.get(), &stream));
    }
    oc_overlay_destroy(entry.get(), oc_get_fd(0));
}
BENCHMARK(BM_CanvasFullHd);

}  // namespace

BENCHMARK_MAIN();
