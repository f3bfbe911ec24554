// Registry calls on a mapped table, made the way the tests make them while
// they hold no lock of their own.
#pragma once

#include <gtest/gtest.h>

#include "zanthe.h"

namespace zt {

// Creates an overlay and returns its handle (fails the test otherwise).
inline int create_overlay(overlay_table *table, const overlay_entry &entry) {
    const int handle = overlay_table_create_overlay(table, &entry);
    EXPECT_GE(handle, 1);
    return handle;
}

// Replaces the entry of `handle` with its visibility set to `visible`.
inline int set_overlay_visible(overlay_table *table, int handle, uint32_t visible,
                               uint32_t in_place = 0) {
    overlay_entry entry, previous;
    EXPECT_EQ(overlay_table_peek(table, handle, &entry), 0);
    entry.visible = visible;
    return overlay_table_update_overlay(table, handle, &entry, &previous, in_place);
}

}  // namespace zt
