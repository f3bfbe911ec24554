// Texts laid out again for a stream's own picture size.
#include <algorithm>
#include <cstdint>

#include "common/log.hpp"
#include "encoder/encoder_internal.hpp"
#include "overlays/text_resources.hpp"
#include "zanthe.h"

namespace zanthe::encoder {

int32_t fitted_font_size(int32_t font_size, uint32_t font_size_mode, uint32_t width,
                         uint32_t height) {
    int32_t size = font_size;
    if (font_size_mode == 1) {
        const float factor =
            static_cast<float>(static_cast<double>(std::min(width, height)) / kReferenceHeight);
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
    // Raised first, then lowered: a maximum below the minimum wins.
    if (size < caps.min_font_size) {
        size = caps.min_font_size;
    }
    if (size > caps.max_font_size) {
        size = caps.max_font_size;
    }
    return size;
}

}  // namespace zanthe::encoder

extern "C" {

glyphcast_shape *_text_to_shape(glyphcast_context *render_context, const char *text,
                                int32_t font_size, uint32_t font_size_mode, uint32_t width,
                                uint32_t height) {
    zanthe::LineArray lines;
    if (lines.split(text) != 0) {
        ZLOG_ERR("libzanthe: %s: Could not split multiline string\n", "_text_to_shape");
        return nullptr;
    }
    const int32_t size =
        zanthe::encoder::fitted_font_size(font_size, font_size_mode, width, height);
    return glyphcast_create_shape(render_context, lines.lines(), lines.count(), size);
}

}  // extern "C"
