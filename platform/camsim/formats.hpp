// Row sizes of the driver's pixel formats.
#pragma once

#include <cstdint>

#include "camsim.h"

namespace camsim {

// Bytes of one row of `width` pixels in a driver format; 0 for an unknown one.
inline uint64_t row_bytes(uint32_t driver_format, uint32_t width) {
    switch (driver_format) {
        case CAMSIM_FMT_R1:
            return (static_cast<uint64_t>(width) + 7) / 8;
        case CAMSIM_FMT_R4:
            return (static_cast<uint64_t>(width) + 1) / 2;
        case CAMSIM_FMT_R8:
        case CAMSIM_FMT_NV12:
            return width;
        case CAMSIM_FMT_ARGB1555:
        case CAMSIM_FMT_ARGB4444:
            return 2ull * width;
        case CAMSIM_FMT_ARGB8888:
            return 4ull * width;
        default:
            return 0;
    }
}

}  // namespace camsim
