// Cost of the registry's per-call envelope and of the selection, each next
// to the bare system calls it is made of, measured in the same run.
//
//   tests/support/isolate.sh build/bench/registry/bench_registry
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <benchmark/benchmark.h>

#include "../bench_table.hpp"
#include "zanthe.h"

namespace {

// Times the same work twice, once with bare calls and once through the overlay_table functions, so
// the gap within a pair is what the library adds. The first pair takes a whole envelope around one
// entry, the second keeps the table mapped and locked outside the timed loop to isolate the
// selection, and the third puts the selection back inside an envelope. The benchmarks share global
// buffers as copy targets, so they rely on running one after another. Their table contents come
// from set_up_table, which main hands to bench::run_on_table.
constexpr int kListed = 24;  // 8 source, 8 channel-wide, 8 in stream 0

overlay_entry g_entry_buffer;

// Bare calls of one registry call: open, map, close, lock, copy one entry,
// unlock, unmap.
void BM_RawCallEnvelope(benchmark::State &state) {
    for (auto _ : state) {
        const int fd = shm_open("/ovl_table", O_RDWR, 0);
        void *address =
            mmap(nullptr, sizeof(overlay_table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // A mapping outlives its descriptor, so closing here leaves the table usable until munmap.
        close(fd);
        auto *table = static_cast<overlay_table *>(address);
        pthread_mutex_lock(&table->lock.mutex);
        std::memcpy(&g_entry_buffer, &table->slots[0].entry, sizeof(overlay_entry));
        // The mutex lives inside the mapping, so it has to be released before munmap takes its
        // memory away.
        pthread_mutex_unlock(&table->lock.mutex);
        munmap(address, sizeof(overlay_table));
        // The buffer has internal linkage and is not otherwise read, so without this the compiler
        // could drop the copy being measured.
        benchmark::DoNotOptimize(g_entry_buffer);
    }
}
BENCHMARK(BM_RawCallEnvelope);

void BM_RegistryCallEnvelope(benchmark::State &state) {
    for (auto _ : state) {
        overlay_table *table = overlay_table_map();
        overlay_table_lock(table);
        const int result = overlay_table_peek(table, 1, &g_entry_buffer);
        overlay_table_unlock(table);
        overlay_table_unmap(table);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(g_entry_buffer);
    }
}
BENCHMARK(BM_RegistryCallEnvelope);

overlay_table_slot g_slots[8];
int32_t g_handles[8];

// The selection's floor: copying out 8 whole slots (the table stays mapped
// and locked, as on the encoder side).
void BM_RawCopyOfEightSlots(benchmark::State &state) {
    overlay_table *table = overlay_table_map();
    overlay_stream_table *stream = overlay_table_map_stream(0);
    // Held across the whole loop, so neither mapping nor locking enters the timing; anyone else
    // wanting the lock waits until the benchmark ends.
    overlay_table_lock(table);
    for (auto _ : state) {
        for (int k = 0; k < 8; ++k) {
            // The first four picks come from the stream's list and the last four from channel 0's:
            // k = 6 reads channel_handles[0][2]. The value is used as a slot index without a
            // check, so all eight list entries must be filled.
            const int8_t index = k < 4 ? stream->handles[k] : table->channel_handles[0][k - 4];
            std::memcpy(&g_slots[k], &table->slots[index], sizeof(overlay_table_slot));
        }
        benchmark::DoNotOptimize(g_slots);
    }
    overlay_table_unlock(table);
    overlay_table_unmap_stream(stream);
    overlay_table_unmap(table);
}
BENCHMARK(BM_RawCopyOfEightSlots);

void BM_GetEntries(benchmark::State &state) {
    overlay_table *table = overlay_table_map();
    overlay_stream_table *stream = overlay_table_map_stream(0);
    overlay_table_lock(table);
    for (auto _ : state) {
        // Takes the same table and stream 0 lists as BM_RawCopyOfEightSlots and writes to the same
        // g_slots, which keeps the two timings comparable.
        const int result = overlay_table_get_entries(table, stream, g_slots, g_handles, 0, 0, 7);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(g_slots);
    }
    overlay_table_unlock(table);
    overlay_table_unmap_stream(stream);
    overlay_table_unmap(table);
}
BENCHMARK(BM_GetEntries);

// The same, each inside a whole call envelope of its own.
void BM_RawEnvelopeWithEightSlots(benchmark::State &state) {
    // Mapped once outside the loop, here and in the registry twin, so the pair differs only in how
    // the channel table is opened and read.
    overlay_stream_table *stream = overlay_table_map_stream(0);
    for (auto _ : state) {
        const int fd = shm_open("/ovl_table", O_RDWR, 0);
        void *address =
            mmap(nullptr, sizeof(overlay_table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        auto *table = static_cast<overlay_table *>(address);
        pthread_mutex_lock(&table->lock.mutex);
        for (int k = 0; k < 8; ++k) {
            const int8_t index = k < 4 ? stream->handles[k] : table->channel_handles[0][k - 4];
            std::memcpy(&g_slots[k], &table->slots[index], sizeof(overlay_table_slot));
        }
        pthread_mutex_unlock(&table->lock.mutex);
        munmap(address, sizeof(overlay_table));
        benchmark::DoNotOptimize(g_slots);
    }
    overlay_table_unmap_stream(stream);
}
BENCHMARK(BM_RawEnvelopeWithEightSlots);

void BM_RegistryEnvelopeWithGetEntries(benchmark::State &state) {
    overlay_stream_table *stream = overlay_table_map_stream(0);
    for (auto _ : state) {
        overlay_table *table = overlay_table_map();
        overlay_table_lock(table);
        const int result = overlay_table_get_entries(table, stream, g_slots, g_handles, 0, 0, 7);
        overlay_table_unlock(table);
        overlay_table_unmap(table);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(g_slots);
    }
    overlay_table_unmap_stream(stream);
}
BENCHMARK(BM_RegistryEnvelopeWithGetEntries);

// A table with 24 listed overlays of mixed priorities and types.
bool set_up_table() {
    return bench::set_up_table(kListed, [](overlay_entry &entry, int i) {
        // Types cycle through 1 to 6: i = 5 gives 6 and i = 6 gives 1 again, so 24 entries hold
        // four of each.
        entry.type = static_cast<uint32_t>(1 + i % 6);
        entry.channel = 0;
        entry.on_source = i < 8 ? 1 : 0;
        // Together with on_source this makes the three groups: 0 to 7 are source, 8 to 15 have
        // stream -1 without being source, 16 to 23 belong to stream 0.
        entry.stream = i < 16 ? -1 : 0;
        // Priorities come out unsorted, 0, 7, 3, 10, 6 and so on, and repeat after 11 entries, so
        // i = 0 and i = 11 tie at 0.
        entry.desc.priority = (i * 7) % 11;
        std::snprintf(entry.payload.text.text, sizeof entry.payload.text.text, "overlay %d", i);
    });
}

}  // namespace

int main(int argc, char **argv) {
    return bench::run_on_table(argc, argv, "bench_registry", set_up_table);
}
