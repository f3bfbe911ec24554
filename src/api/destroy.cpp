// Destroying an overlay of any type: the entry leaves the table first, then
// its driver overlay is destroyed without the lock.
#include <memory>

#include "api/api_internal.hpp"
#include "registry/table_guard.hpp"
#include "zanthe.h"

using zanthe::TableLock;
using zanthe::TableMapping;
using zanthe::api::make_scratch;
using zanthe::api::release_driver_overlay;

extern "C" int overlay_destroy(int32_t handle) {
    TableMapping table;
    if (!table.valid()) {
        return OVERLAY_ERR_GENERAL;
    }
    auto copy = make_scratch<overlay_entry>();
    if (!copy) {
        return OVERLAY_ERR_GENERAL;
    }
    {
        TableLock lock(table.get(), handle);
        if (!lock.locked()) {
            return OVERLAY_ERR_GENERAL;
        }
        const int peeked = overlay_table_peek(table.get(), handle, copy.get());
        if (peeked != OVERLAY_OK) {
            return peeked;
        }
        const int removed = overlay_table_destroy_overlay(table.get(), handle);
        if (removed != OVERLAY_OK) {
            return removed;
        }
    }
    table.reset();
    return release_driver_overlay(*copy);
}
