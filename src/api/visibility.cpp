// Showing and hiding an overlay.
#include <memory>
#include <new>

#include "registry/listing.hpp"
#include "registry/locked_table.hpp"
#include "zanthe.h"

namespace {

struct VisibilityScratch {
    overlay_entry entry;
    overlay_entry previous;
};

}  // namespace

extern "C" int overlay_set_visibility(int32_t handle, int32_t visible, uint32_t in_place) {
    // Made before the lock is taken, and not zeroed: the peek fills the entry
    // whole and the store the previous one before either is read (zeroing
    // them was 38 KB per call).
    std::unique_ptr<VisibilityScratch> scratch(new (std::nothrow) VisibilityScratch);
    if (!scratch) {
        return OVERLAY_ERR_GENERAL;
    }
    zanthe::registry::MappedLockedTable mapped(handle);
    if (!mapped.mapped()) {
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
        // A show refused for want of room or of a stream table left the
        // overlay visible but listed nowhere: showing it again retries the
        // addition instead of reporting a show that never happened.
        const auto index = static_cast<int8_t>(handle - 1);
        if (wanted == 0 || in_place == 1 ||
            zanthe::registry::is_listed_where_it_belongs(table.table(), index)) {
            return OVERLAY_OK;
        }
        overlay_table_get_entry(table.table(), handle)->entry.visible = 0;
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
