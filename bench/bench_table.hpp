// The main table as the benchmark programs set it up and read it: entries
// stored and shown as a client does it, copies taken under the lock, and a
// main that sets the table up before the benchmarks run.
#pragma once

#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include <benchmark/benchmark.h>

#include "zanthe.h"

namespace bench {

// A fresh main table and stream table 0 with `count` visible entries, entry
// `i` filled in by `fill(entry, i)`.
template <typename Fill>
bool set_up_table(int count, Fill fill) {
    if (overlay_table_init() != 0 || overlay_table_create_stream(0) != 0) {
        return false;
    }
    overlay_table *table = overlay_table_map();
    if (table == MAP_FAILED || overlay_table_lock(table) != 0) {
        return false;
    }
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        overlay_entry entry{};
        fill(entry, i);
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

// The first `count` entries of the table copied out under one hold of the
// lock.
inline void copy_entries_locked(overlay_table *table, overlay_entry *copies, int count) {
    overlay_table_lock(table);
    for (int k = 0; k < count; ++k) {
        std::memcpy(&copies[k], &table->slots[k].entry, sizeof(overlay_entry));
    }
    overlay_table_unlock(table);
}

// Sets the table up, runs the benchmarks asked for and removes the table.
inline int run_on_table(int argc, char **argv, const char *program, bool (*set_up)()) {
    if (!set_up()) {
        std::fprintf(stderr, "%s: could not set up the table\n", program);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    overlay_table_deinit();
    return 0;
}

}  // namespace bench
