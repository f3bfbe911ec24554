// Texts laid out again for a stream's own picture size.
#include <cstdint>

#include "config/font_limits.hpp"
#include "encoder/encoder_internal.hpp"
#include "overlays/text_drawing.hpp"
#include "zanthe.h"

namespace zanthe::encoder {

int32_t fitted_font_size(int32_t font_size, uint32_t font_size_mode, uint32_t width,
                         uint32_t height) {
    int32_t size = font_size;
    if (font_size_mode == 1) {
        const float factor = text::font_scale(width, height);
        const float scaled = factor * static_cast<float>(font_size);
        // Truncated toward zero; a product beyond 32 bits has no truncation
        // and ends at the limits anyway.
        if (scaled >= 2147483648.0f) {
            size = INT32_MAX;
        } else if (scaled <= -2147483648.0f) {
            size = INT32_MIN;
        } else {
            size = static_cast<int32_t>(scaled);
        }
    }
    overlay_caps caps{};
    oc_get_overlay_caps(&caps);
    return config::fit_font_size(caps, size);
}

}  // namespace zanthe::encoder

extern "C" {

glyphcast_shape *_text_to_shape(glyphcast_context *render_context, const char *text,
                                int32_t font_size, uint32_t font_size_mode, uint32_t width,
                                uint32_t height) {
    zanthe::Shape shape = zanthe::text::shape_text(
        render_context, text,
        zanthe::encoder::fitted_font_size(font_size, font_size_mode, width, height),
        "_text_to_shape");
    return shape.release();
}

}  // extern "C"
