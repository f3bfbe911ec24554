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
