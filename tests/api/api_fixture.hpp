// Fixture and probes of the public API tests: a fresh simulated driver and a
// fresh main table per test, and probes that the test program interposes on
// the library's own calls to the driver layer (see probes.cpp).
#pragma once

#include <sys/mman.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "camsim.h"
#include "overlay_create_hook.hpp"
#include "table_fixture.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace zt_api {

// ---- probes ----------------------------------------------------------------

// Every usleep of this process since the last clear, in microseconds.  While
// sleeps are skipped, usleep returns at once (the retry tests run fast).
std::vector<unsigned> sleeps();
void sleeps_clear();
void skip_sleeps(bool skip);

// Runs before each call of the named driver-layer function; cleared by
// probes_clear() (which also removes a hook on the creations, see
// overlay_create_hook.hpp).  The function itself still runs afterwards.
extern std::function<void(const overlay_entry *entry)> before_overlay_destroy;
extern std::function<void(const overlay_entry *entry)> before_source_switch;
extern std::function<void(const overlay_entry *entry)> before_get_buffer;
extern std::function<void(const overlay_entry *entry)> before_submit_buffer;
extern std::function<void(const overlay_entry *entry)> before_set_position;
// Runs before each usleep of this process, with a null entry.
extern std::function<void(const overlay_entry *entry)> before_sleep;
// When set, overlay_table_init / overlay_table_deinit fail with this result
// (without creating or removing anything).
extern int table_init_failure;
extern int table_deinit_failure;
void probes_clear();

// ---- fixture ---------------------------------------------------------------

class ApiTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    overlay_table_slot &slot(int handle) { return table->slots[handle - 1]; }
    overlay_entry peek(int handle);
    camsim_overlay_info driver_overlay(int32_t kernel_id);
    bool driver_overlay_exists(int32_t kernel_id);
    // A raw ARGB overlay of `width` x `height` at pixel position (x, y).
    static overlay_desc raw_desc(uint32_t width, uint32_t height, float x = 0, float y = 0,
                                 uint32_t buffer_count = 2);
    int create(uint32_t width, uint32_t height, uint32_t on_source = 0, int32_t stream = -1);

    overlay_table *table = reinterpret_cast<overlay_table *>(MAP_FAILED);
};

}  // namespace zt_api
