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

#include "../bench_table.hpp"
#include "zanthe.h"

namespace {

constexpr int kLocal = 8;

// Eight visible channel-wide raw overlays of channel 0; raw overlays belong
// to their creator, so a refresh destroys nothing in the driver.
bool set_up_table() {
    return bench::set_up_table(kLocal, [](overlay_entry &entry, int i) {
        entry.type = OVERLAY_TYPE_RAW;
        entry.stream = -1;
        entry.kernel_id = 1 + i;
        entry.desc.priority = i;
    });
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
        bench::copy_entries_locked(table, g_entries, kLocal);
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
    return bench::run_on_table(argc, argv, "bench_encoder", set_up_table);
}
