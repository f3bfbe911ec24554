// The description of a raw ARGB overlay with two buffers, as the tests that
// draw their own pixels create it.
#pragma once

#include "zanthe.h"

namespace zt {

// `width` x `height` pixels at (`x`, `y`) in pixels; everything else zero.
inline overlay_desc argb_overlay_desc(uint32_t width, uint32_t height, float x, float y) {
    overlay_desc desc{};
    desc.width = width;
    desc.height = height;
    desc.buffer_count = 2;
    desc.format = OVERLAY_FORMAT_ARGB8888;
    desc.position.x = x;
    desc.position.y = y;
    return desc;
}

}  // namespace zt
