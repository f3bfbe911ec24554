// Where the camera's compositor draws an overlay in a picture.  The
// composed frames and the camsimblend element both place overlays through
// this one rule; the library's position calculation is its inverse.
#pragma once

#include <cstdint>

#include "camsim.h"

namespace camsim {

// Normalised coordinates are units of 1/16384 of the picture.
inline constexpr int64_t kNormalisedScale = 16384;
inline constexpr uint32_t kNormalisedCoordinates = 2;

// An overlay's place: its top left pixel in the picture (which may lie
// outside it) and how many picture pixels one of its pixels covers on each
// side (2 for an upscaled overlay).
struct Placement {
    int64_t left;
    int64_t top;
    int64_t scale;
};

// Normalised positions are scaled to the picture, then the anchor offsets
// (in the overlay's own pixels) are subtracted at the drawn scale.
inline Placement place(const camsim_overlay_info &info, uint32_t picture_width,
                       uint32_t picture_height) {
    const int64_t scale = info.upscale != 0 ? 2 : 1;
    int64_t x = info.x, y = info.y;
    if (info.coord_type == kNormalisedCoordinates) {
        x = x * picture_width / kNormalisedScale;
        y = y * picture_height / kNormalisedScale;
    }
    return {x - static_cast<int64_t>(info.anchor_x) * scale,
            y - static_cast<int64_t>(info.anchor_y) * scale, scale};
}

}  // namespace camsim
