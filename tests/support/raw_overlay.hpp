// The description of a raw ARGB overlay with two buffers, as the tests that
// draw their own pixels create it.
#pragma once

#include <sys/mman.h>

#include <cstddef>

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

// Fills a free buffer of raw overlay `handle` (`buffer_size` bytes, as its
// creation wrote back) with `argb` and submits it; false when a call fails.
inline bool fill_raw_overlay(int handle, uint32_t buffer_size, uint32_t argb) {
    uint32_t offset = 0;
    void *mapped = overlay_get_buffer_test(handle, &offset);
    if (mapped == nullptr || mapped == MAP_FAILED) {
        return false;
    }
    auto *pixels = static_cast<uint32_t *>(mapped);
    for (size_t i = 0; i < buffer_size / 4; ++i) {
        pixels[i] = argb;
    }
    munmap(mapped, buffer_size);
    return overlay_submit_buffer(handle, offset, 0, 0) == 0;
}

}  // namespace zt
