// Registry calls on a mapped table, made the way the tests make them while
// they hold no lock of their own.
#pragma once

#include <cstring>

#include <gtest/gtest.h>

#include "zanthe.h"

namespace zt {

// An entry of `type` for `channel` on `stream` (-1: every stream) with
// `priority`; everything else zero.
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
