// Cost of the public calls clients make most, each next to the registry's
// bare call envelope (map, lock, peek one entry, unlock, unmap) measured in
// the same run, on the simulated driver.
//
//   tests/support/isolate.sh build/bench/api/bench_api
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <benchmark/benchmark.h>

#include "camsim.h"
#include "raw_overlay.hpp"
#include "zanthe.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 360;

int g_channel_wide = 0;  // raw 64 x 32 overlay of every stream of channel 0
int g_source = 0;        // the same as a source overlay
int g_picture = 0;       // raw 640 x 360 ARGB overlay, two buffers
uint32_t g_picture_size = 0;
overlay_entry g_entry;

int create_raw(uint32_t width, uint32_t height, uint32_t on_source, uint32_t *buffer_size) {
    overlay_desc desc = zt::argb_overlay_desc(width, height, 0, 0);
    desc.scale = 1.0f;
    const int handle = overlay_create(&desc, 0, -1, on_source);
    if (handle <= 0) {
        std::fprintf(stderr, "bench_api: overlay_create failed with %d\n", handle);
        std::exit(1);
    }
    if (buffer_size != nullptr) {
        *buffer_size = desc.buffer_size;
    }
    return handle;
}

void set_up() {
    if (camsim_reset() != 0 || overlay_init(nullptr) != 0) {
        std::fprintf(stderr, "bench_api: set-up failed\n");
        std::exit(1);
    }
    g_channel_wide = create_raw(64, 32, 0, nullptr);
    g_source = create_raw(64, 32, 1, nullptr);
    g_picture = create_raw(kWidth, kHeight, 0, &g_picture_size);
}

void BM_RegistryEnvelope(benchmark::State &state) {
    for (auto _ : state) {
        overlay_table *table = overlay_table_map();
        overlay_table_lock(table);
        const int result = overlay_table_peek(table, g_channel_wide, &g_entry);
        overlay_table_unlock(table);
        overlay_table_unmap(table);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(g_entry);
    }
}
BENCHMARK(BM_RegistryEnvelope);

// Show then hide: two calls, each with its own envelope; the source overlay
// adds a driver request per call.
void BM_VisibilityShowHide(benchmark::State &state) {
    const int handle = state.range(0) != 0 ? g_source : g_channel_wide;
    for (auto _ : state) {
        const int shown = overlay_set_visibility(handle, 1, 0);
        const int hidden = overlay_set_visibility(handle, 0, 0);
        if (shown != 0 || hidden != 0) {
            state.SkipWithError("overlay_set_visibility failed");
            break;
        }
    }
}
BENCHMARK(BM_VisibilityShowHide)->ArgName("source")->Arg(0)->Arg(1);

// A raw overlay made and destroyed again: two calls, each with its envelope,
// its driver request and the record a client call keeps of the driver
// overlay it holds ("/ovl_clients").
void BM_CreateDestroyRaw(benchmark::State &state) {
    for (auto _ : state) {
        overlay_desc desc = zt::argb_overlay_desc(64, 32, 0, 0);
        desc.scale = 1.0f;
        const int handle = overlay_create(&desc, 0, -1, 0);
        if (handle <= 0 || overlay_destroy(handle) != 0) {
            state.SkipWithError("overlay_create or overlay_destroy failed");
            break;
        }
    }
}
BENCHMARK(BM_CreateDestroyRaw);

// Show then hide of the channel-wide overlay with `objects` registry objects
// in "/dev/shm" (the main table and stream tables), none of which lists it.
void BM_ShowHideBesideObjects(benchmark::State &state) {
    const int streams = static_cast<int>(state.range(0)) - 1;
    for (int stream = 1; stream <= streams; ++stream) {
        overlay_add_stream(1000 + stream);
    }
    for (auto _ : state) {
        const int shown = overlay_set_visibility(g_channel_wide, 1, 0);
        const int hidden = overlay_set_visibility(g_channel_wide, 0, 0);
        if (shown != 0 || hidden != 0) {
            state.SkipWithError("overlay_set_visibility failed");
            break;
        }
    }
    for (int stream = 1; stream <= streams; ++stream) {
        overlay_clear_stream(0, 1000 + stream);
    }
}
BENCHMARK(BM_ShowHideBesideObjects)->ArgName("objects")->Arg(5)->Arg(405);

// The fill alone, into one of the overlay's buffers: the floor of a cycle.
void BM_Fill640x360(benchmark::State &state) {
    uint32_t offset = 0;
    void *pixels = overlay_get_buffer_test(g_picture, &offset);
    if (pixels == nullptr || pixels == MAP_FAILED) {
        state.SkipWithError("no buffer");
        return;
    }
    uint32_t colour = 0xFF000000;
    for (auto _ : state) {
        std::memset(pixels, static_cast<int>(++colour & 0xFF), g_picture_size);
        benchmark::ClobberMemory();
    }
    munmap(pixels, g_picture_size);
    overlay_submit_buffer(g_picture, offset, 0, 0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * g_picture_size);
}
BENCHMARK(BM_Fill640x360);

// Get a buffer, fill it, submit it.  Like a client, the loop maps each of the
// overlay's buffers once and keeps the mapping.
void BM_GetFillSubmit640x360(benchmark::State &state) {
    std::map<uint32_t, void *> mappings;
    const int fd = overlay_get_channel_fd(0);
    uint32_t colour = 0;
    for (auto _ : state) {
        uint32_t buffer = 0;
        if (overlay_get_buffer_handle(g_picture, &buffer, 0, nullptr) != 0) {
            state.SkipWithError("overlay_get_buffer_handle failed");
            break;
        }
        void *&pixels = mappings[buffer];
        if (pixels == nullptr) {
            void *mapped =
                mmap(nullptr, g_picture_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer);
            if (mapped == MAP_FAILED) {
                mappings.erase(buffer);
                state.SkipWithError("mmap of the buffer failed");
                break;
            }
            pixels = mapped;
        }
        std::memset(pixels, static_cast<int>(++colour & 0xFF), g_picture_size);
        if (overlay_submit_buffer(g_picture, buffer, 0, 0) != 0) {
            state.SkipWithError("overlay_submit_buffer failed");
            break;
        }
    }
    for (auto &[offset, pixels] : mappings) {
        munmap(pixels, g_picture_size);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * g_picture_size);
}
BENCHMARK(BM_GetFillSubmit640x360);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    set_up();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    overlay_deinit();
    return 0;
}
