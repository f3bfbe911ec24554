// Per-process bookkeeping of kernel overlays, indexed by kernel id.  Each
// process keeps its own copy in its own memory; the driver hands out ids
// below MAX_KERNEL_IDS, and every id is checked before it indexes a table.
#pragma once

#include <cstdint>

#include "common/mutex.hpp"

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

// Guards every table below, whoever uses them: threads of one process may
// drive different overlays at once, and the driver may hand the id of an
// overlay one thread destroys to another thread's creation at once.  Held
// around each use of the tables, and across a destruction from its request
// to the closing of its descriptors, so that the descriptors closed are
// never those of the overlay that got the id next.  No other lock of the
// library is taken while it is held; it comes after the registry's lock.
extern Mutex overlay_tables_lock;

// Written by a creation, read by the submissions of the overlay.
extern OverlayCreateInfo overlay_create_info[MAX_KERNEL_IDS] GUARDED_BY(overlay_tables_lock);
// Written by each get, read and emptied by the submission after it.
extern SubbufferInfo subbuffer_info[MAX_KERNEL_IDS] GUARDED_BY(overlay_tables_lock);
// Written by each internal get, read and emptied by the internal submission.
extern InternalMapping internal_mappings[MAX_KERNEL_IDS] GUARDED_BY(overlay_tables_lock);
// Descriptors exported for the distinct buffers of an overlay: filled by
// gets with export, closed and emptied by the destruction.  Kept for the life
// of the process and never destroyed, so nothing is closed at exit behind
// the back of whoever still uses the driver then.
ExportedBuffers &exported_buffers(uint32_t kernel_id) REQUIRES(overlay_tables_lock);

}  // namespace zanthe::driver
