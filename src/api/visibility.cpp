// Showing and hiding an overlay.
#include "api/api_internal.hpp"
#include "registry/listing.hpp"
#include "registry/table_guard.hpp"
#include "zanthe.h"

using zanthe::TableLock;
using zanthe::TableMapping;
using zanthe::api::make_scratch;

namespace {

struct VisibilityScratch {
    overlay_entry entry;
    overlay_entry previous;
};

}  // namespace

extern "C" int overlay_set_visibility(int32_t handle, int32_t visible, uint32_t in_place) {
    TableMapping table;
    if (!table.valid()) {
        return OVERLAY_ERR_GENERAL;
    }
    auto scratch = make_scratch<VisibilityScratch>();
    if (!scratch) {
        return OVERLAY_ERR_GENERAL;
    }
    overlay_entry &entry = scratch->entry;

    TableLock lock(table.get());
    if (!lock.locked()) {
        return OVERLAY_ERR_GENERAL;
    }
    if (overlay_table_peek(table.get(), handle, &entry) != OVERLAY_OK) {
        return OVERLAY_ERR_BAD_HANDLE;
    }
    const uint32_t wanted = visible != 0 ? 1 : 0;
    if (entry.visible == wanted) {
        // A show refused for want of room or of a stream table left the
        // overlay visible but listed nowhere: showing it again retries the
        // addition instead of reporting a show that never happened.
        const auto index = static_cast<int8_t>(handle - 1);
        if (wanted == 0 || in_place == 1 ||
            zanthe::registry::is_listed_where_it_belongs(table.get(), index)) {
            return OVERLAY_OK;
        }
        overlay_table_get_entry(table.get(), handle)->entry.visible = 0;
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
    return overlay_table_update_overlay(table.get(), handle, &entry, &scratch->previous, in_place);
}
