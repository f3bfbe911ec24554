// What the camera driver shows: the overlays of a stream's visible map and
// the channel's shown source overlays, with their displayed pixels, read
// from the simulated driver as the camera's compositor reads them.
#pragma once

#include <cstdint>
#include <vector>

#include "camsim.h"

namespace camsim_gst {

// A stream number no visible map has: the source overlays alone.
inline constexpr uint32_t kNoStream = UINT32_MAX;
// Room for every overlay the driver can hold, twice (source and map).
inline constexpr uint32_t kMaxLayers = 2 * CAMSIM_MAX_OVERLAYS;

class DriverView {
  public:
    // What the compositor draws for `stream` of `channel`, in drawing order,
    // into `out` (kMaxLayers places), and the colours of the palette it
    // shows; the number of layers, or -1 when the driver could not be read.
    int layers(uint32_t channel, uint32_t stream, camsim_layer *out,
               uint32_t palette[CAMSIM_PALETTE_SIZE]) const;

    // Rows first_row .. first_row + rows - 1 of the displayed pixels of a
    // layer as rows * width ARGB words (straight alpha); false when the
    // overlay went away meanwhile.
    bool rows(const camsim_layer &layer, const uint32_t palette[CAMSIM_PALETTE_SIZE],
              uint32_t first_row, uint32_t rows, std::vector<uint32_t> *argb) const;
};

}  // namespace camsim_gst
