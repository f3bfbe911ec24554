// Showing and hiding an overlay.
#include "common/zeroed.hpp"
#include "registry/locked_table.hpp"
#include "zanthe.h"

namespace {

struct VisibilityScratch {
    overlay_entry entry;
    overlay_entry previous;
};

}  // namespace

extern "C" int overlay_set_visibility(int32_t handle, int32_t visible, uint32_t in_place) {
    zanthe::registry::MappedLockedTable mapped;
    if (!mapped.mapped()) {
        return OVERLAY_ERR_GENERAL;
    }
    auto scratch = zanthe::make_zeroed<VisibilityScratch>();
    if (!scratch) {
        return OVERLAY_ERR_GENERAL;
    }
    overlay_entry &entry = scratch->entry;
    zanthe::registry::LockedTable &table = mapped.table();
    if (!table.locked()) {
        return OVERLAY_ERR_GENERAL;
    }
    if (table.peek(handle, entry) != OVERLAY_OK) {
        return OVERLAY_ERR_BAD_HANDLE;
    }
    const uint32_t wanted = visible != 0 ? 1 : 0;
    if (entry.visible == wanted) {
        return OVERLAY_OK;
    }
    entry.visible = wanted;
    // A source overlay is switched in the driver under the lock, so that a
    // concurrent destruction cannot take its driver overlay away meanwhile.
    if (entry.on_source != 0 && entry.kernel_id > 0) {
        if (wanted != 0) {
            oc_add_source_overlay(&entry);
        } else {
            oc_remove_source_overlay(&entry);
        }
    }
    return table.replace(handle, entry, scratch->previous, in_place);
}
