// Destroying an overlay of any type: the entry leaves the table first, then
// its driver overlay is destroyed without the lock.
#include "api/client_call.hpp"
#include "common/zeroed.hpp"
#include "driver/driver_overlay.hpp"
#include "registry/locked_table.hpp"
#include "zanthe.h"

using zanthe::driver::destroy_driver_overlay;
using zanthe::registry::LockedTable;

extern "C" int overlay_destroy(int32_t handle) {
    zanthe::registry::TableMapping table = zanthe::registry::map_main_table();
    if (!table.valid()) {
        return OVERLAY_ERR_GENERAL;
    }
    auto copy = zanthe::zeroed_entry();
    if (!copy) {
        return OVERLAY_ERR_GENERAL;
    }
    const zanthe::api::ClientCallRecord record(table.get());
    {
        LockedTable locked(table, handle);
        if (!locked.locked()) {
            return OVERLAY_ERR_GENERAL;
        }
        const int peeked = locked.peek(handle, *copy);
        if (peeked != OVERLAY_OK) {
            return peeked;
        }
        zanthe::api::LeavingOverlay leaving(copy->kernel_id);
        const int removed = locked.destroy(handle);
        if (removed != OVERLAY_OK) {
            return removed;
        }
        leaving.left();
    }
    table.reset();
    return destroy_driver_overlay(*copy);
}
