/*
 * Reads a stream's overlay layers and their pixel rows through the camsim C calls, turning their
 * counts into bounded results.
 */
#include "driver_view.hpp"

namespace camsim_gst {

int DriverView::layers(uint32_t channel, uint32_t stream, camsim_layer *out,
                       uint32_t palette[CAMSIM_PALETTE_SIZE]) const {
    const int count = camsim_frame_layers(channel, stream, out, kMaxLayers, palette);
    // Capped at kMaxLayers, so the result never exceeds the places in out.
    return count < 0 ? -1 : (count > static_cast<int>(kMaxLayers) ? kMaxLayers : count);
}

bool DriverView::rows(const camsim_layer &layer, const uint32_t palette[CAMSIM_PALETTE_SIZE],
                      uint32_t first_row, uint32_t rows, std::vector<uint32_t> *argb) const {
    // Multiplied in 64 bits so the product cannot wrap before the range check.
    const uint64_t count = static_cast<uint64_t>(layer.info.width) * rows;
    if (count == 0 || count > INT32_MAX) {
        return false;
    }
    argb->resize(count);
    return camsim_layer_argb_rows(&layer, palette, first_row, rows, argb->data(),
                                  static_cast<uint32_t>(count)) == static_cast<int>(count);
}

}  // namespace camsim_gst
