// The stream's visible map: the kernel overlays the driver draws into it.
#include "encoder/encoder_internal.hpp"
#include "zanthe.h"

using namespace zanthe::encoder;

namespace {

// Place k names local slot k.  A refresh leaves kernel_id 0 in the slots it
// leaves empty, so in_use need not be asked.
void send_visible_map(overlay_stream_context *context, bool with_raw) {
    if (context == nullptr || context->local_overlays == nullptr) {
        return;
    }
    uint32_t ids[kLocalSlots] = {};
    for (int k = 0; k < kLocalSlots; ++k) {
        const overlay_entry &entry = context->local_overlays[k].entry;
        if (entry.kernel_id > 0 && entry.visible != 0 &&
            (with_raw || entry.type != OVERLAY_TYPE_RAW)) {
            ids[k] = static_cast<uint32_t>(entry.kernel_id);
        }
    }
    o_encode_set_visible_map(context->fd, context->stream, ids, kLocalSlots);
}

}  // namespace

namespace zanthe::encoder {

void set_own_visible_map(overlay_stream_context *context) {
    send_visible_map(context, false);
}

}  // namespace zanthe::encoder

extern "C" {

void _set_visible_map(overlay_stream_context *context) {
    send_visible_map(context, true);
}

}  // extern "C"
