// A fresh main table mapped for the test, plus entry builders.
#pragma once

#include <sys/mman.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "zanthe.h"
#include "zanthe_test.hpp"

namespace zt_registry {

inline overlay_entry make_entry(uint32_t type, uint32_t channel = 0, int32_t stream = -1,
                                int32_t priority = 0, uint32_t on_source = 0) {
    overlay_entry entry;
    std::memset(&entry, 0, sizeof entry);
    entry.type = type;
    entry.channel = channel;
    entry.stream = stream;
    entry.on_source = on_source;
    entry.desc.priority = priority;
    return entry;
}

inline std::vector<int> places(const int8_t *array, int count = OVERLAY_HANDLE_ARRAY_SIZE) {
    return std::vector<int>(array, array + count);
}

class RegistryTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(overlay_table_init(), 0);
        table = overlay_table_map();
        ASSERT_NE(table, MAP_FAILED);
        zt::log_clear();
    }
    void TearDown() override {
        if (table != MAP_FAILED) {
            overlay_table_unmap(table);
        }
        overlay_table_deinit();
    }

    // Creates an overlay and returns its handle (fails the test otherwise).
    int create(const overlay_entry &entry) {
        const int handle = overlay_table_create_overlay(table, &entry);
        EXPECT_GE(handle, 1);
        return handle;
    }
    // Replaces the entry of `handle` with its visibility set to `visible`.
    int set_visible(int handle, uint32_t visible, uint32_t in_place = 0) {
        overlay_entry entry, previous;
        EXPECT_EQ(overlay_table_peek(table, handle, &entry), 0);
        entry.visible = visible;
        return overlay_table_update_overlay(table, handle, &entry, &previous, in_place);
    }
    overlay_table_slot &slot(int handle) { return table->slots[handle - 1]; }

    overlay_table *table = static_cast<overlay_table *>(MAP_FAILED);
};

}  // namespace zt_registry
