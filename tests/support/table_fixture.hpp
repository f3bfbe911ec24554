// The main table for tests: a fixture with a fresh table mapped, and entry
// copies taken under the table's lock as every process must take them.
#pragma once

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "table_peek.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace zt {

// The entry of `handle`, copied under the lock; fails the test when there
// is none.
overlay_entry stored_entry(int handle, overlay_table *table = nullptr);

// Whether anyone holds the table lock, asked from another thread so that
// the caller's own hold counts.
bool lock_is_held(overlay_table *table);

// Leaves the table lock unrecoverable: a child process dies holding it and
// this process takes it over without marking it consistent.
void break_table_lock(overlay_table *table);

// A fresh main table, mapped as `table`, and an empty log.
class TableTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Unmaps the test's own mapping (before a call that must find none).
    void unmap_table();
    // table_version, read under the lock.
    uint32_t version();
    overlay_entry stored(int handle) { return stored_entry(handle, table); }
    overlay_table_slot &slot(int handle) { return table->slots[handle - 1]; }

    overlay_table *table = static_cast<overlay_table *>(MAP_FAILED);
};

}  // namespace zt
