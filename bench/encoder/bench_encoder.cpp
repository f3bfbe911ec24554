// Cost of a stream context's per-frame refresh, each next to the floor of
// the same work measured in the same run: with nothing changed, the two
// version words read without the lock; after a change with eight local
// overlays, the lock and the eight entry copies on a kept mapping.
//
//   tests/support/isolate.sh build/bench/encoder/bench_encoder
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include <benchmark/benchmark.h>

#include "zanthe.h"

namespace {

constexpr int kLocal = 8;

// Eight visible channel-wide raw overlays of channel 0; raw overlays belong
// to their creator, so a refresh destroys nothing in the driver.
bool set_up_table() {
    if (overlay_table_init() != 0 || overlay_table_create_stream(0) != 0) {
        return false;
    }
    overlay_table *table = overlay_table_map();
    if (table == MAP_FAILED || overlay_table_lock(table) != 0) {
        return false;
    }
    bool ok = true;
    for (int i = 0; i < kLocal; ++i) {
        overlay_entry entry{};
        entry.type = OVERLAY_TYPE_RAW;
        entry.stream = -1;
        entry.kernel_id = 1 + i;
        entry.desc.priority = i;
        const int handle = overlay_table_create_overlay(table, &entry);
        overlay_entry previous;
        entry.visible = 1;
        ok = ok && handle > 0 &&
             overlay_table_update_overlay(table, handle, &entry, &previous, 0) == 0;
    }
    overlay_table_unlock(table);
    overlay_table_unmap(table);
    return ok;
}

overlay_stream_context *refreshed_context() {
    overlay_stream_context *context =
        overlay_stream_context_create(-1, 0, 0, 2, 1920, 1080, 0, 0, 7);
    if (context == nullptr || overlay_get_entries(context) != 1) {
        std::fprintf(stderr, "bench_encoder: no refreshed context\n");
        std::abort();
    }
    return context;
}

uint32_t relaxed(uint32_t &word) {
    return std::atomic_ref<uint32_t>(word).load(std::memory_order_relaxed);
}

// Floor of a refresh that finds nothing changed.
void BM_FloorTwoVersionWords(benchmark::State &state) {
    overlay_stream_context *context = refreshed_context();
    overlay_table *table = context->main_table;
    overlay_stream_table *stream = context->stream_table;
    for (auto _ : state) {
        const bool same = relaxed(table->table_version) == context->seen_table_version &&
                          relaxed(stream->stream_version) == context->seen_stream_version;
        benchmark::DoNotOptimize(same);
    }
    overlay_stream_context_destroy(context);
}
BENCHMARK(BM_FloorTwoVersionWords);

void BM_GetEntriesUnchanged(benchmark::State &state) {
    overlay_stream_context *context = refreshed_context();
    for (auto _ : state) {
        benchmark::DoNotOptimize(overlay_get_entries(context));
    }
    overlay_stream_context_destroy(context);
}
BENCHMARK(BM_GetEntriesUnchanged);

overlay_entry g_entries[kLocal];

// Floor of a refresh after a change: lock, eight whole entries copied out,
// unlock, on a mapping kept across frames.
void BM_FloorLockEightCopiesUnlock(benchmark::State &state) {
    overlay_stream_context *context = refreshed_context();
    overlay_table *table = context->main_table;
    for (auto _ : state) {
        overlay_table_lock(table);
        for (int k = 0; k < kLocal; ++k) {
            std::memcpy(&g_entries[k], &table->slots[k].entry, sizeof(overlay_entry));
        }
        overlay_table_unlock(table);
        benchmark::DoNotOptimize(g_entries);
    }
    overlay_stream_context_destroy(context);
}
BENCHMARK(BM_FloorLockEightCopiesUnlock);

void BM_GetEntriesAfterChange(benchmark::State &state) {
    overlay_stream_context *context = refreshed_context();
    overlay_table *table = context->main_table;
    int refreshed = 0;
    for (auto _ : state) {
        std::atomic_ref<uint32_t>(table->table_version).fetch_add(1, std::memory_order_relaxed);
        refreshed += overlay_get_entries(context);
    }
    if (refreshed != static_cast<int>(state.iterations())) {
        state.SkipWithError("a change did not refresh");
    }
    overlay_stream_context_destroy(context);
}
BENCHMARK(BM_GetEntriesAfterChange);

}  // namespace

int main(int argc, char **argv) {
    if (!set_up_table()) {
        std::fprintf(stderr, "bench_encoder: could not set up the table\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    overlay_table_deinit();
    return 0;
}
