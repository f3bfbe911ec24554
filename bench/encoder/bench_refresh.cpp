// The encoder's refresh frame with the demo's overlays, each figure beside
// its floor measured in the same run on the simulated driver.  A 1920 x 1080
// stream of channel 0 shows the demo's set: a stream text, a clock with
// milliseconds, a ticker, a plain and a scalable picture, a full-size canvas
// of three labels and a raw level meter (and the source clock, which the
// stream does not draw).
//
// - the frame after a client moved the stream text (a change of another
//   overlay than the canvas and the pictures); floor: the locked copies of
//   the stream's entries, the same driver overlays destroyed and created
//   again, one memset of each overlay's buffer, and the drawing of what
//   changed (the moved text and the clock's new time);
// - the same after a change of a canvas label as well: the floor then draws
//   the canvas's texts too;
// - 16 stream contexts of the stream in one thread, each refreshed after the
//   change (the figure is the 16 frames together), beside 16 floors;
// - a canvas text change drawn into the canvas's existing overlay; floor: a
//   memset of a full-size buffer and the canvas's texts drawn into it.
//
//   tests/support/isolate.sh build/bench/encoder/bench_refresh
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../bench_table.hpp"
#include "../demo_overlays.hpp"
#include "camsim.h"
#include "frame_clock.hpp"
#include "glyphcast.h"
#include "zanthe.h"

namespace {

constexpr uint32_t kChannel = 0;
constexpr uint32_t kStream = 0;
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int kLocal = 8;
constexpr int kContexts = 16;

void fail(const char *what) {
    std::fprintf(stderr, "bench_refresh: %s\n", what);
    std::abort();
}

void check(int result, const char *what) {
    if (result < 0) {
        fail(what);
    }
}

// The demo's overlays, and the changes its clients make.
struct DemoSet {
    bench::DemoOverlays placed;
    overlay_text_desc label = demo::label_desc();
    bool label_moved = false;
    bool canvas_alarm = false;

    void place_all(const std::string &samples) {
        placed = bench::place_demo_overlays(samples, demo::kMillisecondClock, -20, kWidth, kHeight);
    }

    // The client moves the stream text: a normal update, a refresh follows.
    void move_label() {
        label_moved = !label_moved;
        demo::place(label.desc.position, 0.03f, label_moved ? 0.62f : 0.93f, 0.0f, 1.0f);
        check(overlay_text_update(placed.label, &label, 0), "label update");
    }

    // The canvas client re-words its last label (in place: it shows with the
    // next refresh).
    void reword_canvas() {
        canvas_alarm = !canvas_alarm;
        const int last = demo::kZones - 1;
        const overlay_composed_text item =
            canvas_alarm
                ? demo::zone_item(last, "Zone C: alarm", OVERLAY_COLOR_RED, OVERLAY_COLOR_WHITE)
                : demo::zone_item(last, demo::kZoneNames[last], OVERLAY_COLOR_WHITE,
                                  OVERLAY_COLOR_BLACK);
        check(overlay_composed_update_text(placed.canvas, placed.zone_items[last], &item),
              "canvas update");
    }
};

DemoSet g_demo;
bench::FrameClock *g_clock = nullptr;

// The streams after stream 0 show what stream 0 shows of its own, its clock
// and its plain picture, so that 16 contexts, one a stream, refresh the same
// set; only the raw meter stays stream 0's (the driver has no room for 15
// more), a copy of one entry less for each of the other 15.
void place_stream_copies(const std::string &samples) {
    for (int k = 1; k < kContexts; ++k) {
        const auto stream = static_cast<int32_t>(kStream) + k;
        overlay_text_desc clock = demo::stream_clock_desc(demo::kMillisecondClock);
        bench::show_demo_overlay(overlay_text_create(&clock, kChannel, stream, 0));
        overlay_image_desc plain = demo::plain_picture_desc(samples);
        bench::show_demo_overlay(overlay_image_create(&plain, kChannel, stream, 0));
    }
}

// A stream context of `stream` with its request set up and every overlay
// drawn (a stream has one context at a time).
struct Stream {
    overlay_stream_context *context = nullptr;
    overlay_encode_request request{};

    explicit Stream(uint32_t stream = kStream) {
        context = overlay_stream_context_create(oc_get_fd(kChannel), kChannel, stream, 2, kWidth,
                                                kHeight, kWidth, kHeight, 7);
        if (context == nullptr) {
            fail("no context");
        }
        for (int frame = 0; frame < 3; ++frame) {
            frame_now();
        }
        bool canvas = false;
        for (int k = 0; k < kLocal; ++k) {
            const overlay_entry &entry = context->local_overlays[k].entry;
            canvas = canvas || (entry.type == OVERLAY_TYPE_COMPOSED && entry.kernel_id > 0);
        }
        if (!canvas) {
            fail("the canvas was not made");
        }
    }
    ~Stream() { overlay_stream_context_destroy(context); }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    void frame_now() {
        if (overlay_setup_in_encreq(context, &request, g_clock->args()) != 0) {
            fail("set-up failed");
        }
        g_clock->tick();
    }
};

// The driver overlays a refresh of `stream` destroys and makes again, as
// they stand after a frame: every overlay the stream makes for itself and
// those of its modifiable texts.
struct MadeOverlay {
    overlay_entry entry;
    bool changes;       // drawn anew at every refresh: it changed
    bool canvas_texts;  // a canvas: its texts are drawn when a label changed
};

std::vector<MadeOverlay> made_overlays(const Stream &stream, int label_handle) {
    std::vector<MadeOverlay> made;
    overlay_stream_context *context = stream.context;
    for (int k = 0; k < kLocal; ++k) {
        const overlay_table_slot &slot = context->local_overlays[k];
        if (slot.in_use == 0) {
            continue;
        }
        MadeOverlay overlay{slot.entry, false, false};
        const int32_t handle = context->overlay_handles[k];
        switch (slot.entry.type) {
            case OVERLAY_TYPE_TEXT:
                overlay.changes = handle == label_handle;
                break;
            case OVERLAY_TYPE_MODIFIABLE_TEXT: {
                o_modifiable_text_context *text =
                    _get_modifiable_text_context(context, handle, OVERLAY_FORMAT_R4);
                if (text == nullptr || text->overlay_id <= 0) {
                    fail("a modifiable text has no overlay");
                }
                overlay.entry.kernel_id = text->overlay_id;
                // The clock's time changes at every frame; the ticker does not.
                overlay.changes = slot.entry.payload.text.scroll_speed == 0;
                break;
            }
            case OVERLAY_TYPE_COMPOSED:
                overlay.canvas_texts = true;
                break;
            case OVERLAY_TYPE_IMAGE:
            case OVERLAY_TYPE_SCALABLE_IMAGE:
                break;
            default:
                continue;  // raw overlays belong to their client
        }
        if (overlay.entry.kernel_id <= 0) {
            fail("a stream overlay was not made");
        }
        made.push_back(overlay);
    }
    return made;
}

glyphcast_context *render_context(int32_t format) {
    const uint32_t *palette = nullptr;
    int32_t first = 0;
    palette_get_default_argb(&palette, &first);
    glyphcast_context *context = glyphcast_init(format, 16, first, palette);
    if (context == nullptr) {
        fail("no render context");
    }
    return context;
}

// The canvas's texts as the renderer takes them.
void canvas_elements(const overlay_entry &canvas, glyphcast_element *elements) {
    const overlay_composed_part &part = canvas.payload.composed;
    oc_convert_to_glyphcast_composed_text(elements, part.items, part.item_used, part.item_visible);
}

// The floor of a refresh: what it cannot avoid doing, on the overlays it
// makes for itself.
class RefreshFloor {
  public:
    // Overlays of the sizes `made` names (a stream's own), made for the floor.
    RefreshFloor(std::vector<MadeOverlay> made, bool canvas_changes)
        : table_(overlay_table_map()),
          fd_(oc_get_fd(kChannel)),
          made_(std::move(made)),
          canvas_changes_(canvas_changes),
          text_(render_context(GLYPHCAST_FORMAT_PAL4)),
          argb_(render_context(GLYPHCAST_FORMAT_ARGB32)) {
        if (table_ == MAP_FAILED) {
            fail("floor: no table");
        }
        for (MadeOverlay &overlay : made_) {
            check(oc_overlay_create(&overlay.entry, fd_), "floor: creation failed");
        }
    }
    ~RefreshFloor() {
        for (const MadeOverlay &overlay : made_) {
            oc_overlay_destroy(&overlay.entry, fd_);
        }
        glyphcast_destroy(text_);
        glyphcast_destroy(argb_);
        overlay_table_unmap(table_);
    }
    RefreshFloor(const RefreshFloor &) = delete;
    RefreshFloor &operator=(const RefreshFloor &) = delete;

    void run() {
        bench::copy_entries_locked(table_, copies_, kLocal);
        benchmark::DoNotOptimize(copies_);
        const int fd = fd_;
        for (MadeOverlay &made : made_) {
            overlay_entry &entry = made.entry;
            oc_overlay_destroy(&entry, fd);
            if (oc_overlay_create(&entry, fd) < 0) {
                fail("floor: creation failed");
            }
            uint32_t handle = 0;
            void *buffer = oc_get_overlay_buffer_internal(&entry, &handle, fd);
            if (buffer == nullptr || buffer == MAP_FAILED) {
                fail("floor: no buffer");
            }
            std::memset(buffer, 0, entry.desc.buffer_size);
            if (made.changes) {
                draw_text(entry, buffer);
            } else if (made.canvas_texts && canvas_changes_) {
                glyphcast_element elements[MAX_NBR_COMPOSED_OVERLAYS];
                canvas_elements(entry, elements);
                glyphcast_render_in_buffer(argb_, buffer, static_cast<int32_t>(kWidth),
                                           static_cast<int32_t>(kHeight), 32, elements,
                                           entry.payload.composed.item_used,
                                           entry.payload.composed.item_visible, 1.0f);
            }
            oc_submit_overlay_buffer_internal(&entry, buffer, handle, 0, fd);
        }
        g_clock->tick();
    }

  private:
    void draw_text(overlay_entry &entry, void *buffer) {
        overlay_text_desc *desc = reinterpret_cast<overlay_text_desc *>(&entry.desc);
        char expanded[OVERLAY_TEXT_SIZE] = {};
        formatstring(expanded, sizeof expanded, desc->text, g_clock->formatter(), &g_clock->now());
        glyphcast_shape *shape =
            _text_to_shape(text_, expanded, desc->font_size, desc->font_size_mode, kWidth, kHeight);
        if (shape == nullptr) {
            fail("floor: no shape");
        }
        // The shape fits the buffer: the same text was drawn into it.
        oc_render_text(buffer, desc, text_, nullptr, expanded, shape);
        glyphcast_free_shape(shape);
    }

    overlay_table *table_;
    int fd_;
    std::vector<MadeOverlay> made_;
    bool canvas_changes_;
    glyphcast_context *text_;
    glyphcast_context *argb_;
    overlay_entry copies_[kLocal];
};

void BM_RefreshAfterChange(benchmark::State &state) {
    Stream stream;
    const bool canvas = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        g_demo.move_label();
        if (canvas) {
            g_demo.reword_canvas();
        }
        state.ResumeTiming();
        stream.frame_now();
    }
}
BENCHMARK(BM_RefreshAfterChange)
    ->ArgName("canvas_changed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// Pushes the buffers a refresh touches out of the CPU caches (64 MiB is
// more than this machine's last-level cache), so one context's refresh is
// measured as each of many contexts meets it: its buffers in memory.
void evict_caches() {
    static std::vector<uint8_t> scratch(64u << 20);
    static uint8_t round = 0;
    std::memset(scratch.data(), ++round, scratch.size());
    benchmark::DoNotOptimize(scratch.data());
}

void BM_RefreshAfterChangeCacheCold(benchmark::State &state) {
    Stream stream;
    for (auto _ : state) {
        state.PauseTiming();
        g_demo.move_label();
        evict_caches();
        state.ResumeTiming();
        stream.frame_now();
    }
}
BENCHMARK(BM_RefreshAfterChangeCacheCold)->Unit(benchmark::kMicrosecond);

// The overlays a stream of the demo's set makes, as they stand after its
// first frames (the stream itself is gone again).
std::vector<MadeOverlay> stream_overlays() {
    const Stream stream;
    return made_overlays(stream, g_demo.placed.label);
}

void BM_FloorRefreshAfterChange(benchmark::State &state) {
    RefreshFloor floor(stream_overlays(), state.range(0) != 0);
    for (auto _ : state) {
        floor.run();
    }
}
BENCHMARK(BM_FloorRefreshAfterChange)
    ->ArgName("canvas_changed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

void BM_FloorRefreshAfterChangeCacheCold(benchmark::State &state) {
    RefreshFloor floor(stream_overlays(), false);
    for (auto _ : state) {
        state.PauseTiming();
        evict_caches();
        state.ResumeTiming();
        floor.run();
    }
}
BENCHMARK(BM_FloorRefreshAfterChangeCacheCold)->Unit(benchmark::kMicrosecond);

void BM_RefreshAfterChange16Contexts(benchmark::State &state) {
    std::vector<std::unique_ptr<Stream>> streams;
    for (int k = 0; k < kContexts; ++k) {
        streams.push_back(std::make_unique<Stream>(kStream + static_cast<uint32_t>(k)));
    }
    for (auto _ : state) {
        state.PauseTiming();
        g_demo.move_label();
        state.ResumeTiming();
        for (auto &stream : streams) {
            stream->frame_now();
        }
    }
}
BENCHMARK(BM_RefreshAfterChange16Contexts)->Unit(benchmark::kMicrosecond);

void BM_FloorRefreshAfterChange16Contexts(benchmark::State &state) {
    const std::vector<MadeOverlay> made = stream_overlays();
    std::vector<std::unique_ptr<RefreshFloor>> floors;
    for (int k = 0; k < kContexts; ++k) {
        floors.push_back(std::make_unique<RefreshFloor>(made, false));
    }
    for (auto _ : state) {
        for (auto &floor : floors) {
            floor->run();
        }
    }
}
BENCHMARK(BM_FloorRefreshAfterChange16Contexts)->Unit(benchmark::kMicrosecond);

// The canvas's entry as a stream draws it, with its own driver overlay.
struct CanvasOverlay {
    std::unique_ptr<overlay_entry> entry = std::make_unique<overlay_entry>();
    overlay_stream_context stream{};

    CanvasOverlay() {
        overlay_table *table = overlay_table_map();
        if (table == MAP_FAILED || overlay_table_lock(table) != 0) {
            fail("no table");
        }
        const int peeked = overlay_table_peek(table, g_demo.placed.canvas, entry.get());
        overlay_table_unlock(table);
        overlay_table_unmap(table);
        check(peeked, "no canvas entry");
        stream.width = kWidth;
        stream.height = kHeight;
        overlay_composed_set_canvas_size(&stream, entry.get());
        check(oc_overlay_create(entry.get(), oc_get_fd(kChannel)), "no canvas overlay");
    }
    ~CanvasOverlay() { oc_overlay_destroy(entry.get(), oc_get_fd(kChannel)); }
    CanvasOverlay(const CanvasOverlay &) = delete;
    CanvasOverlay &operator=(const CanvasOverlay &) = delete;

    // The last label re-worded, in this copy.
    void reword(bool alarm) {
        const int last = demo::kZones - 1;
        demo::set_text(entry->payload.composed.items[g_demo.placed.zone_items[last] - 1].text,
                       alarm ? "Zone C: alarm" : demo::kZoneNames[last]);
    }
};

void BM_CanvasTextChange(benchmark::State &state) {
    CanvasOverlay canvas;
    bool alarm = false;
    for (auto _ : state) {
        canvas.reword(alarm = !alarm);
        check(oc_render_composed_text(canvas.entry.get(), &canvas.stream), "canvas drawing");
    }
}
BENCHMARK(BM_CanvasTextChange)->Unit(benchmark::kMicrosecond);

void BM_FloorCanvasMemsetAndTexts(benchmark::State &state) {
    CanvasOverlay canvas;
    const size_t bytes = size_t{kWidth} * kHeight * 4;
    std::vector<uint32_t> buffer(bytes / 4, 1);
    glyphcast_context *argb = render_context(GLYPHCAST_FORMAT_ARGB32);
    bool alarm = false;
    for (auto _ : state) {
        canvas.reword(alarm = !alarm);
        std::memset(buffer.data(), 0, bytes);
        glyphcast_element elements[MAX_NBR_COMPOSED_OVERLAYS];
        canvas_elements(*canvas.entry, elements);
        benchmark::DoNotOptimize(glyphcast_render_in_buffer(
            argb, buffer.data(), static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight), 32,
            elements, canvas.entry->payload.composed.item_used,
            canvas.entry->payload.composed.item_visible, 1.0f));
        benchmark::ClobberMemory();
    }
    glyphcast_destroy(argb);
}
BENCHMARK(BM_FloorCanvasMemsetAndTexts)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    if (camsim_reset() != 0 || overlay_init(nullptr) != 0) {
        fail("cannot set the library up");
    }
    for (int k = 0; k < kContexts; ++k) {
        check(overlay_add_stream(static_cast<int32_t>(kStream) + k), "cannot add a stream");
    }
    bench::FrameClock clock;
    g_clock = &clock;
    g_demo.place_all(ZANTHE_SAMPLES);
    place_stream_copies(ZANTHE_SAMPLES);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    overlay_deinit();
    return 0;
}
