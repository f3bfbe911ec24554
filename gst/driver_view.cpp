/*
 * Looks up two inspection calls by name in the running process; open() gives a view only when both
 * are found, and the layers that layers() fills in are what pixels() is then asked about.
 */
#include "driver_view.hpp"

#include <dlfcn.h>

namespace zanthe_gst {

std::unique_ptr<DriverView> DriverView::open() {
    auto *layers = reinterpret_cast<LayersCall>(dlsym(RTLD_DEFAULT, "camsim_frame_layers"));
    auto *pixels = reinterpret_cast<PixelsCall>(dlsym(RTLD_DEFAULT, "camsim_layer_argb"));
    if (layers == nullptr || pixels == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<DriverView>(new DriverView(layers, pixels));
}

int DriverView::layers(uint32_t channel, uint32_t stream, camsim_layer *out,
                       uint32_t palette[CAMSIM_PALETTE_SIZE]) const {
    const int count = layers_(channel, stream, out, kMaxLayers, palette);
    // Every negative result becomes -1, and a count above kMaxLayers is cut to the places out has.
    return count < 0 ? -1 : (count > static_cast<int>(kMaxLayers) ? kMaxLayers : count);
}

bool DriverView::pixels(const camsim_layer &layer, const uint32_t palette[CAMSIM_PALETTE_SIZE],
                        std::vector<uint32_t> *argb) const {
    // Counted in 64 bits, so a product above UINT32_MAX is refused, not cut by the cast below.
    const uint64_t count = static_cast<uint64_t>(layer.info.width) * layer.info.height;
    if (count == 0 || count > UINT32_MAX) {
        return false;
    }
    argb->resize(count);
    return pixels_(&layer, palette, argb->data(), static_cast<uint32_t>(count)) ==
           static_cast<int>(count);
}

}  // namespace zanthe_gst
