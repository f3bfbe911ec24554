// Copies of shared entries made safe for the encoder side.
#include <cstring>

#include "encoder/encoder_internal.hpp"
#include "zanthe.h"

namespace zanthe::encoder {

bool make_copy_safe(overlay_entry &entry) {
    if (!is_overlay_type(entry.type)) {
        return false;
    }
    // The ring has ten elements; an index another process left outside it
    // starts the ring again.
    if (entry.desc.position_history_index >= OVERLAY_POSITION_HISTORY) {
        entry.desc.position_history_index = 0;
    }
    // Texts and paths are read as C strings.
    switch (entry.type) {
        case OVERLAY_TYPE_TEXT:
        case OVERLAY_TYPE_MODIFIABLE_TEXT:
            entry.payload.text.text[OVERLAY_TEXT_SIZE - 1] = '\0';
            break;
        case OVERLAY_TYPE_IMAGE:
        case OVERLAY_TYPE_SCALABLE_IMAGE:
            entry.payload.image.path[OVERLAY_TEXT_SIZE - 1] = '\0';
            break;
        default:
            break;
    }
    return true;
}

}  // namespace zanthe::encoder
