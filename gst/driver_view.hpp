// Where the element reads what the camera driver shows: the overlays of a
// stream's visible map and the channel's shown source overlays, with their
// displayed pixels.  On a camera whose encoder blends in hardware nothing
// reads this; software blending on a camera would read the driver's own
// buffers here.  On a PC the simulated driver is the driver, and its
// inspection calls are looked up in the process at run time, so the element
// works wherever it is preloaded (zanthe-launch) or linked.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "camsim.h"

namespace zanthe_gst {

// A stream number no visible map has: the source overlays alone.
inline constexpr uint32_t kNoStream = UINT32_MAX;
// Room for every overlay the driver can hold, twice (source and map).
inline constexpr uint32_t kMaxLayers = 2 * CAMSIM_MAX_OVERLAYS;

class DriverView {
  public:
    // The driver's view, or null when this process cannot read the driver.
    static std::unique_ptr<DriverView> open();

    // What the compositor draws for `stream` of `channel`, in drawing order,
    // into `out` (kMaxLayers places), and the colours of the palette it
    // shows; the number of layers, or -1 when the driver could not be read.
    int layers(uint32_t channel, uint32_t stream, camsim_layer *out,
               uint32_t palette[CAMSIM_PALETTE_SIZE]) const;

    // The displayed pixels of a layer as width * height ARGB words (straight
    // alpha); false when the overlay went away meanwhile.
    bool pixels(const camsim_layer &layer, const uint32_t palette[CAMSIM_PALETTE_SIZE],
                std::vector<uint32_t> *argb) const;

  private:
    using LayersCall = decltype(&camsim_frame_layers);
    using PixelsCall = decltype(&camsim_layer_argb);
    DriverView(LayersCall layers, PixelsCall pixels) : layers_(layers), pixels_(pixels) {}

    LayersCall layers_;
    PixelsCall pixels_;
};

}  // namespace zanthe_gst
