// Cost of the text paths on the simulated camera, each beside its floor
// measured in the same run: the cached redraw of the same string in one
// render context and the registry's call envelope.
//
// - a source clock update with a new string (new driver overlay, layout,
//   4-bit drawing, submit), plain and outlined;
// - an update that only moves a text, a stream text updated in place;
// - a canvas text change (the client's edit, then the canvas drawn anew);
// - a full-HD canvas of four texts.
//
//   tests/support/isolate.sh build/bench/text/bench_text
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "camsim.h"
#include "glyphcast.h"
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

// Colour index 0 draws a black outline, 3 none (transparent).
uint32_t outline_colour(const benchmark::State &state) {
    return state.range(0) != 0 ? 0 : 3;
}

// The next second of a clock: a different string every call, its glyphs
// the same few digits.
void next_clock_string(overlay_text_desc &desc, int &tick) {
    ++tick;
    std::snprintf(desc.text, sizeof desc.text, "Camera 1  2026-12-22 %02d:%02d:%02d",
                  (tick / 3600) % 24, (tick / 60) % 60, tick % 60);
}

// Map, lock, peek one entry, unlock, unmap: what every public call pays.
void BM_RegistryEnvelope(benchmark::State &state) {
    Library library;
    overlay_text_desc desc = clock_text(0);
    const int handle = overlay_text_create(&desc, 0, 0, 0);
    auto entry = std::make_unique<overlay_entry>();
    for (auto _ : state) {
        overlay_table *table = overlay_table_map();
        overlay_table_lock(table);
        const int result = overlay_table_peek(table, handle, entry.get());
        overlay_table_unlock(table);
        overlay_table_unmap(table);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(entry.get());
    }
}
BENCHMARK(BM_RegistryEnvelope);

// The floor of a text update: laying out and drawing the same string again
// in the same render context (4-bit, 48 px, the text overlay's colours).
void BM_CachedRedraw(benchmark::State &state) {
    const uint32_t *palette = nullptr;
    int32_t first = 0;
    const int32_t size = palette_get_default_argb(&palette, &first);
    glyphcast_context *context = glyphcast_init(2, size, first, palette);
    const overlay_text_desc desc = clock_text(0);
    const uint32_t text = uint32_t(palette_get_color_index(desc.colors[0]));
    const uint32_t box = uint32_t(palette_get_color_index(desc.colors[2]));
    const uint32_t outline = uint32_t(palette_get_color_index(outline_colour(state)));
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        char **lines = nullptr;
        int32_t count = 0;
        glyphcast_split_into_lines(&lines, &count, "Camera 1  2026-12-22 14:16:49");
        glyphcast_shape *shape = glyphcast_create_shape(context, lines, count, desc.font_size);
        for (int32_t i = 0; i < count; ++i) {
            std::free(lines[i]);
        }
        std::free(lines);
        if (shape == nullptr) {
            state.SkipWithError("no shape");
            break;
        }
        buffer.resize(size_t(shape->text_width + 1) / 2 * size_t(shape->text_height));
        benchmark::DoNotOptimize(
            glyphcast_render(context, buffer.data(), text, box, outline, shape));
        glyphcast_free_shape(shape);
    }
    glyphcast_destroy(context);
}
BENCHMARK(BM_CachedRedraw)->ArgName("outline")->Arg(0)->Arg(1);

// overlay_text_update of a shown source text with a new string: a render
// context of its own, a new driver overlay drawn and submitted, the old one
// destroyed.
void BM_SourceClockNewString(benchmark::State &state) {
    Library library;
    overlay_text_desc desc = clock_text(0);
    desc.colors[1] = outline_colour(state);
    int tick = 0;
    next_clock_string(desc, tick);
    const int handle = overlay_text_create(&desc, 0, -1, 1);
    overlay_set_visibility(handle, 1, 0);
    for (auto _ : state) {
        next_clock_string(desc, tick);
        if (overlay_text_update(handle, &desc, 0) != 0) {
            state.SkipWithError("overlay_text_update failed");
            break;
        }
    }
}
BENCHMARK(BM_SourceClockNewString)->ArgName("outline")->Arg(0)->Arg(1);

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

// A canvas text change end to end: the client's in-place edit of one item
// (one envelope), then the canvas drawn anew from a copy of its entry, as a
// stream draws it, into a 640 x 360 driver overlay.
void BM_CanvasTextChange(benchmark::State &state) {
    Library library;
    const int canvas = overlay_composed_canvas_create(0, 0, false, 640, 360);
    overlay_composed_text item{};
    item.position.x = 0.05f;
    item.position.y = 0.1f;
    std::strcpy(item.text, "Camera 1  2026-12-22 14:16:49");
    item.font_size = 48;
    item.colors[0] = 1;
    item.colors[1] = outline_colour(state);
    item.colors[2] = 4;
    const int id = overlay_composed_add_text(canvas, &item);
    overlay_composed_set_overlay_visibility(canvas, id, true);
    auto entry = std::make_unique<overlay_entry>();
    {
        overlay_table *table = overlay_table_map();
        overlay_table_lock(table);
        overlay_table_peek(table, canvas, entry.get());
        overlay_table_unlock(table);
        overlay_table_unmap(table);
    }
    entry->desc.width = 640;
    entry->desc.height = 360;
    entry->desc.buffer_count = 2;
    if (canvas <= 0 || id <= 0 || oc_overlay_create(entry.get(), oc_get_fd(0)) < 0) {
        state.SkipWithError("canvas set-up failed");
        return;
    }
    overlay_stream_context stream{};
    stream.width = 1920;
    stream.height = 1080;
    overlay_text_desc clock{};
    int tick = 0;
    for (auto _ : state) {
        next_clock_string(clock, tick);
        std::memcpy(item.text, clock.text, sizeof item.text);
        std::memcpy(entry->payload.composed.items[id - 1].text, clock.text, sizeof item.text);
        if (overlay_composed_update_text(canvas, id, &item) != 0 ||
            oc_render_composed_text(entry.get(), &stream) != 0) {
            state.SkipWithError("canvas text change failed");
            break;
        }
    }
    oc_overlay_destroy(entry.get(), oc_get_fd(0));
}
BENCHMARK(BM_CanvasTextChange)->ArgName("outline")->Arg(0)->Arg(1);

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
