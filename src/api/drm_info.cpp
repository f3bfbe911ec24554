// An overlay's buffer described for other users of it.
#include "registry/table_guard.hpp"
#include "zanthe.h"

using zanthe::TableLock;
using zanthe::TableMapping;

extern "C" int overlay_get_drm_info(int32_t handle, overlay_drm_info *info) {
    if (info == nullptr) {
        return OVERLAY_ERR_GENERAL;
    }
    TableMapping table;
    if (!table.valid()) {
        return OVERLAY_ERR_GENERAL;
    }
    overlay_entry entry;
    TableLock lock(table.get());
    if (!lock.locked() || overlay_table_peek(table.get(), handle, &entry) != OVERLAY_OK) {
        return OVERLAY_ERR_GENERAL;
    }
    *info = oc_overlay_to_drm_info(&entry);
    return OVERLAY_OK;
}
