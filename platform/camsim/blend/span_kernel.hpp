// The blending of one run of frame bytes, chosen at run time for the
// processor's widest vectors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace camsim_blend {

// frame[i] = (premultiplied[i] + frame[i] * keep[i]) / 255, rounded down
// as GStreamer's blend rounds (premultiplied: value * alpha, not yet
// divided; keep: 255 - alpha).
void blend_span(uint8_t *frame, const uint16_t *premultiplied, const uint8_t *keep, size_t count);

}  // namespace camsim_blend
