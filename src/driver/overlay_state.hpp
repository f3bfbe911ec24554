// Per-process bookkeeping of kernel overlays, indexed by kernel id.  Each
// process keeps its own copy in its own memory; the driver hands out ids
// below MAX_KERNEL_IDS, and every id is checked before it indexes a table.
#pragma once

#include <cstdint>
#include <mutex>

#include "driver/exported_buffers.hpp"
#include "driver/payloads.hpp"

namespace zanthe::driver {

// Buffer size of an overlay as created, and its format block.
struct OverlayCreateInfo {
    uint32_t width;
    uint32_t height;
    FormatBlock format;
};

// The sub-buffers of the last buffer request (count 0: none outstanding).
struct SubbufferInfo {
    int32_t count;
    SubbufferRecord records[MAX_SUBBUFFERS];
};

// Where the internal get mapped an overlay's main buffer, so the submission
// unmaps exactly what was mapped.
struct InternalMapping {
    void *address;
    uint32_t length;
};

extern OverlayCreateInfo overlay_create_info[MAX_KERNEL_IDS];
extern SubbufferInfo subbuffer_info[MAX_KERNEL_IDS];
// Descriptors exported for the distinct buffers of an overlay.  Kept for the
// life of the process and never destroyed, so nothing is closed at exit
// behind the back of whoever still uses the driver then.
ExportedBuffers &exported_buffers(uint32_t kernel_id);
// Held around every use of those tables, and across a destruction from its
// request to the closing of its descriptors: the driver may hand the id of
// a destroyed overlay to another thread's creation at once, and that
// overlay's descriptors must not be the ones closed.
std::mutex &exported_buffers_lock();
extern InternalMapping internal_mappings[MAX_KERNEL_IDS];

}  // namespace zanthe::driver
