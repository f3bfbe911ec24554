// Cost of setting up an encode request, each next to the floor of the work
// it cannot avoid, measured in the same run on the simulated driver:
// - a steady frame of a stream with 8 overlays, 4 of them texts, nothing
//   changed: floor 4 x (lock + one 19,320-byte entry copy + unlock) on a kept
//   mapping (the one locked copy each text needs a frame);
// - the same stream with one of the texts a clock (changing once a second),
//   30 frames a second: floor the same copies plus the clock's expansion;
//   the counter says how often the clock was drawn per 30 frames;
// - the frame after a change (refresh, every stream overlay made and drawn
//   again, visible map): floor lock + 8 entry copies + unlock.
//
//   tests/support/isolate.sh build/bench/encoder/bench_encode_request
#include <sys/mman.h>
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "../bench_table.hpp"
#include "camsim.h"
#include "frame_clock.hpp"
#include "phrasemill.h"
#include "zanthe.h"

namespace {

using Clock = bench::FrameClock;

constexpr uint32_t kSteadyStream = 0;
constexpr uint32_t kClockStream = 1;
constexpr int kTexts = 4;
// Local slots one stream fills: 2 raws + 1 picture + 1 canvas + kTexts (4) texts = 8. Changing
// what place_overlays creates means changing this too, as Stream checks that this many slots are
// in use.
constexpr int kLocal = 8;

// Path of the picture file, set by write_picture and read by place_overlays, so the file has to be
// written first.
std::string g_picture;

// Ends the process, so callers carry on below a failed check without returning. It also serves
// constructors, which have no benchmark state to report an error through.
void fail(const char *what) {
    std::fprintf(stderr, "bench_encode_request: %s\n", what);
    std::abort();
}

// A 32 x 16 overlay image file in the scratch folder.
void write_picture() {
    const char *scratch = std::getenv("ZANTHE_TEST_SCRATCH");
    g_picture = std::string(scratch != nullptr ? scratch : "/tmp") + "/bench.ovl";
    // The brace list keeps its zero bytes, where a string literal would end at the first one.
    // These 16 bytes and the 32 x 16 x 4 = 2,048 of pixels make a file of 2,064.
    std::string bytes = {'o', 'g', '4', 0, 0, 16, 32, 0, 16, 0, static_cast<char>(0xff),
                         0,   0,   0,   0, 0};
    bytes.append(32 * 16 * 4, static_cast<char>(0x80));
    FILE *file = std::fopen(g_picture.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        fail("cannot write the picture");
    }
    std::fclose(file);
}

// Takes the result of a create call directly: zero or a negative handle counts as a failed
// creation and ends the run.
void show(int handle) {
    if (handle <= 0 || overlay_set_visibility(handle, 1, 0) != 0) {
        fail("cannot show an overlay");
    }
}

// Two raw overlays, a picture, a canvas of two texts and four texts (the
// last a clock when `clock`) for one stream.
void place_overlays(uint32_t stream, bool clock) {
    for (int k = 0; k < 2; ++k) {
        overlay_desc raw{};
        raw.priority = 80 + k;
        raw.width = 64;
        raw.height = 32;
        raw.buffer_count = 2;
        raw.format = OVERLAY_FORMAT_ARGB8888;
        raw.scale = 1.0f;
        show(overlay_create(&raw, 0, static_cast<int32_t>(stream), 0));
    }
    overlay_image_desc picture{};
    picture.desc.priority = 70;
    // Copies at most one byte less than the array holds; the struct was zeroed, so the last byte
    // stays zero and ends the path.
    std::strncpy(picture.path, g_picture.c_str(), sizeof picture.path - 1);
    show(overlay_image_create(&picture, 0, static_cast<int32_t>(stream), 0));
    const int canvas =
        overlay_composed_canvas_create(0, static_cast<int32_t>(stream), false, 1920, 1080);
    for (const char *text : {"North", "South"}) {
        overlay_composed_text item{};
        item.position.x = text[0] == 'N' ? 0.1f : 0.6f;
        item.position.y = 0.5f;
        std::strcpy(item.text, text);
        item.font_size = 48;
        item.colors[0] = 1;
        item.colors[1] = 3;
        item.colors[2] = 3;
        // The inner call runs first and returns the new item's id, which the outer call then makes
        // visible. The canvas itself is shown separately below.
        overlay_composed_set_overlay_visibility(canvas, overlay_composed_add_text(canvas, &item),
                                                true);
    }
    show(canvas);
    for (int k = 0; k < kTexts; ++k) {
        overlay_text_desc text{};
        const bool is_clock = clock && k == kTexts - 1;
        // Passed through "%s" so that the percent signs of the clock pattern are stored as they
        // are, to be expanded when the text is drawn.
        std::snprintf(text.text, sizeof text.text, "%s", is_clock ? "%H:%M:%S" : "Gate");
        text.font_size = 48;
        text.colors[0] = 1;
        text.colors[1] = 3;
        text.colors[2] = 3;
        text.desc.priority = 60 - k;
        text.desc.position.x = 100;
        // Texts stand 60 apart, at y = 100, 160, 220 and 280.
        text.desc.position.y = 100 + 60 * static_cast<float>(k);
        show(overlay_text_create(&text, 0, static_cast<int32_t>(stream), 0));
    }
}

// A context of the stream with its request set up and its texts drawn.
struct Stream {
    overlay_stream_context *context = nullptr;
    overlay_encode_request request{};

    Stream(uint32_t stream, Clock &clock) {
        context =
            overlay_stream_context_create(oc_get_fd(0), 0, stream, 2, 1920, 1080, 1920, 1080, 7);
        if (context == nullptr) {
            fail("no context");
        }
        // Three untimed frames let the first refresh and drawings happen before a benchmark starts
        // its loop. They also move the clock on by 0.1 s.
        for (int frame = 0; frame < 3; ++frame) {
            if (overlay_setup_in_encreq(context, &request, clock.args()) != 0) {
                fail("set-up failed");
            }
            clock.tick();
        }
        // An empty slot would mean the stream carries fewer overlays than the floors copy, and the
        // comparison would not hold.
        for (int k = 0; k < kLocal; ++k) {
            if (context->local_overlays[k].in_use == 0) {
                fail("a local slot is empty");
            }
        }
    }
    ~Stream() { overlay_stream_context_destroy(context); }
};

// Shared target of the copies in both kinds of floor. Eight entries of 19,320 bytes are about 155
// KB, kept off the stack.
overlay_entry g_copies[kLocal];

// Takes the lock once per copy, unlike bench::copy_entries_locked, which holds it across all of
// them. It reads the first `count` slots whatever overlays they hold, since entries are all one
// size; `count` must not exceed kLocal.
void locked_copies(overlay_table *table, int count) {
    for (int k = 0; k < count; ++k) {
        overlay_table_lock(table);
        std::memcpy(&g_copies[k], &table->slots[k].entry, sizeof(overlay_entry));
        overlay_table_unlock(table);
    }
    benchmark::DoNotOptimize(g_copies);
}

void BM_FloorFourLockedCopies(benchmark::State &state) {
    Clock clock;
    Stream stream(kSteadyStream, clock);
    for (auto _ : state) {
        locked_copies(stream.context->main_table, kTexts);
    }
}
BENCHMARK(BM_FloorFourLockedCopies);

void BM_SteadyFrame(benchmark::State &state) {
    Clock clock;
    Stream stream(kSteadyStream, clock);
    // Read after Stream has drawn its overlays, so the counter covers the loop alone. It is a
    // total for the run, not a figure per frame.
    const uint32_t submits = camsim_log_count_code(CAMSIM_REQ_SUBMIT);
    // The clock is not ticked here, so every frame is set up for the same moment.
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            overlay_setup_in_encreq(stream.context, &stream.request, clock.args()));
    }
    state.counters["submits"] =
        static_cast<double>(camsim_log_count_code(CAMSIM_REQ_SUBMIT) - submits);
}
BENCHMARK(BM_SteadyFrame);

void BM_FloorFourLockedCopiesAndExpansion(benchmark::State &state) {
    Clock clock;
    Stream stream(kClockStream, clock);
    char expansion[OVERLAY_TEXT_SIZE];
    for (auto _ : state) {
        locked_copies(stream.context->main_table, kTexts);
        formatstring(expansion, sizeof expansion, "%H:%M:%S", clock.formatter(), &clock.now());
        benchmark::DoNotOptimize(expansion);
        // Ticked inside the timed loop, as BM_ClockFrame does, so both carry the same small cost.
        clock.tick();
    }
}
BENCHMARK(BM_FloorFourLockedCopiesAndExpansion);

void BM_ClockFrame(benchmark::State &state) {
    Clock clock;
    Stream stream(kClockStream, clock);
    int slot = 0;
    // Finds the clock among the local overlays by its type. Its kernel id then names the overlay
    // whose submits are counted in the simulated driver.
    while (slot < kLocal &&
           stream.context->local_overlays[slot].entry.type != OVERLAY_TYPE_MODIFIABLE_TEXT) {
        ++slot;
    }
    if (slot == kLocal) {
        fail("no clock");
    }
    const uint32_t clock_id =
        static_cast<uint32_t>(stream.context->local_overlays[slot].entry.kernel_id);
    camsim_overlay_info before{}, after{};
    camsim_overlay_get(clock_id, &before);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            overlay_setup_in_encreq(stream.context, &stream.request, clock.args()));
        clock.tick();
    }
    // The two submit counts can be subtracted only if they belong to the same driver overlay, so a
    // changed id voids the result.
    if (stream.context->local_overlays[slot].entry.kernel_id != static_cast<int32_t>(clock_id)) {
        state.SkipWithError("the clock got another overlay");
        return;
    }
    camsim_overlay_get(clock_id, &after);
    // Submits per frame scaled to 30 frames: 10 submits in 300 iterations give 30 x 10 / 300 = 1,
    // one drawing a second. Very short runs can stray from that, as few second boundaries fall
    // inside them.
    state.counters["draws_per_30_frames"] =
        30.0 * (after.submit_count - before.submit_count) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ClockFrame);

void BM_FloorLockEightCopiesUnlock(benchmark::State &state) {
    Clock clock;
    Stream stream(kSteadyStream, clock);
    for (auto _ : state) {
        bench::copy_entries_locked(stream.context->main_table, g_copies, kLocal);
        benchmark::DoNotOptimize(g_copies);
    }
}
BENCHMARK(BM_FloorLockEightCopiesUnlock);

void BM_FrameAfterChange(benchmark::State &state) {
    Clock clock;
    Stream stream(kSteadyStream, clock);
    overlay_table *table = stream.context->main_table;
    for (auto _ : state) {
        // Raises the version word without altering any entry, so the context sees a change and
        // refreshes on every frame. The word lies in the shared table, hence the atomic access;
        // relaxed order is enough because no other data is published with it.
        std::atomic_ref<uint32_t>(table->table_version).fetch_add(1, std::memory_order_relaxed);
        benchmark::DoNotOptimize(
            overlay_setup_in_encreq(stream.context, &stream.request, clock.args()));
    }
}
BENCHMARK(BM_FrameAfterChange);

}  // namespace

int main(int argc, char **argv) {
    // Order matters: the streams exist before overlays are placed on them, the picture file before
    // an overlay names it, and all overlays before a benchmark builds its Stream. The overlays
    // stay for the whole run, while each benchmark makes and destroys its own context, so none is
    // left when the library is shut down.
    if (camsim_reset() != 0 || overlay_init(nullptr) != 0 ||
        overlay_add_stream(kSteadyStream) != 0 || overlay_add_stream(kClockStream) != 0) {
        fail("cannot set the library up");
    }
    write_picture();
    place_overlays(kSteadyStream, false);
    place_overlays(kClockStream, true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    overlay_deinit();
    return 0;
}
