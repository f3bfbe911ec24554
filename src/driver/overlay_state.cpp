// The per-process tables of kernel overlays.
#include "driver/overlay_state.hpp"

namespace zanthe::driver {

constinit Mutex overlay_tables_lock;

OverlayCreateInfo overlay_create_info[MAX_KERNEL_IDS];
SubbufferInfo subbuffer_info[MAX_KERNEL_IDS];
InternalMapping internal_mappings[MAX_KERNEL_IDS];

// The whole array is allocated on the first call and kept through one static pointer. No bounds
// check happens here, so `kernel_id` must already be below MAX_KERNEL_IDS.
ExportedBuffers &exported_buffers(uint32_t kernel_id) {
    static ExportedBuffers *const tables = new ExportedBuffers[MAX_KERNEL_IDS];
    return tables[kernel_id];
}

}  // namespace zanthe::driver
