// Result codes of the driver layer that have no name in the public header.
#pragma once

#include "zanthe.h"

namespace zanthe::driver {

// oc_overlay_create's success that needs no first drawing.
inline constexpr int CREATED_NO_DRAWING = 3;

// A move answer that, like "no free buffer", is given back without a message.
inline constexpr int MOVE_RESULT_UNREPORTED = -14;

// Move results the callers return without logging them.
constexpr bool move_failure_is_quiet(int result) {
    return result == OVERLAY_ERR_BUSY || result == MOVE_RESULT_UNREPORTED;
}

}  // namespace zanthe::driver
