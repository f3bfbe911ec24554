// Set-up and tear-down of the library: the driver layer's input flags and
// descriptors, and the shared tables.
#include "zanthe.h"

extern "C" int overlay_init(const uint8_t *input_flags) {
    const int flags = oc_overlay_init(input_flags);
    if (flags != OVERLAY_OK) {
        return flags;
    }
    const int table = overlay_table_init();
    if (table != OVERLAY_OK) {
        oc_overlay_deinit();
        return table;
    }
    return OVERLAY_OK;
}

extern "C" int overlay_deinit(void) {
    // The descriptors are closed whatever the table removal gave; its failure
    // is the one reported.
    const int tables = overlay_table_deinit();
    const int descriptors = oc_overlay_deinit();
    return tables != OVERLAY_OK ? tables : descriptors;
}

// The tear-down and the set-up remove the tables only: the driver overlays
// of the overlays still in them would stay in the driver with nothing
// naming them.  The set-up process calls this first, as each overlay's
// client would have.
extern "C" int overlay_destroy_all(void) {
    if (overlay_table_exists() == 0) {
        return OVERLAY_ERR_GENERAL;
    }
    int destroyed = 0;
    for (int32_t handle = 1; handle <= OVERLAY_MAX_HANDLES; ++handle) {
        destroyed += overlay_destroy(handle) == OVERLAY_OK ? 1 : 0;
    }
    return destroyed;
}
