// Handles and slot indexes: handle h names slot h - 1 of the main table,
// and handle arrays hold slot indexes.
#pragma once

#include <cstdint>

#include "zanthe.h"

namespace zanthe::registry {

// A handle names one of the 100 slots; any other number names none.
inline bool is_handle(int32_t handle) {
    return handle >= 1 && handle <= OVERLAY_MAX_HANDLES;
}

// Handle-array places hold slot indexes 0..99; anything else (another
// process may have written anything) is an empty place.
inline bool is_slot_index(int value) {
    return value >= 0 && value < OVERLAY_MAX_HANDLES;
}

}  // namespace zanthe::registry
