#include <hwy/cache_control.h>

#include <algorithm>
#include <vector>

#include "overlay_blend.hpp"
#include "span_kernel.hpp"

namespace camsim_blend {

namespace {

// Runs ahead of the one blended whose frame bytes are fetched.
constexpr size_t kAhead = 4;

// Whether every pixel of a run of 32-bit RGB pixels is opaque (its alpha
// or padding byte 255): then the frame's alpha plays no part.
bool opaque(const uint8_t *frame, uint32_t pixels, uint32_t alpha_byte) {
    for (uint32_t i = 0; i < pixels; ++i) {
        if (frame[i * 4 + alpha_byte] != 255) {
            return false;
        }
    }
    return true;
}

// Straight-alpha "over" into pixels that are not opaque themselves, in
// GStreamer's integer steps: the result's alpha is a + b (255 - a) / 255
// and each value is weighted by both alphas.
void over(uint8_t *frame, const uint8_t *straight, uint32_t pixels, uint32_t alpha_byte) {
    for (uint32_t i = 0; i < pixels; ++i) {
        uint8_t *out = frame + i * 4;
        const uint8_t *in = straight + i * 4;
        const uint32_t a = in[alpha_byte];
        if (a == 0) {
            continue;
        }
        const uint32_t b = out[alpha_byte];
        const uint32_t alpha = a + b * (255 - a) / 255;
        out[alpha_byte] = static_cast<uint8_t>(alpha);
        const uint32_t divisor = alpha != 0 ? alpha : 1;
        for (uint32_t c = 0; c < 4; ++c) {
            if (c != alpha_byte) {
                const uint32_t v = (in[c] * a + out[c] * b * (255 - a) / 255) / divisor;
                out[c] = static_cast<uint8_t>(std::min<uint32_t>(v, 255));
            }
        }
    }
}

}  // namespace

bool blend(std::span<const PreparedOverlay *const> overlays, GstVideoFrame *frame) {
    const GstVideoFormat format = GST_VIDEO_FRAME_FORMAT(frame);
    const auto width = static_cast<uint32_t>(GST_VIDEO_FRAME_WIDTH(frame));
    const auto height = static_cast<uint32_t>(GST_VIDEO_FRAME_HEIGHT(frame));
    for (const PreparedOverlay *overlay : overlays) {
        if (overlay->format_ != format || overlay->width_ != width || overlay->height_ != height) {
            return false;
        }
    }
    const auto at = [frame](const PreparedOverlay::Span &span) {
        return static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(frame, span.plane)) +
               static_cast<size_t>(span.row) * GST_VIDEO_FRAME_PLANE_STRIDE(frame, span.plane) +
               span.offset;
    };
    for (const PreparedOverlay *overlay : overlays) {
        const bool rgb = !overlay->straight_.empty();
        const std::vector<PreparedOverlay::Span> &spans = overlay->spans_;
        for (size_t i = 0; i < spans.size(); ++i) {
            // The runs are short and rows apart, too far for the processor
            // to fetch ahead by itself: ask for the start of a later run.
            if (i + kAhead < spans.size()) {
                const PreparedOverlay::Span &later = spans[i + kAhead];
                hwy::Prefetch(at(later));
            }
            const PreparedOverlay::Span &span = spans[i];
            uint8_t *bytes = at(span);
            if (rgb && !opaque(bytes, span.length / 4, overlay->alpha_byte_)) {
                over(bytes, &overlay->straight_[span.at], span.length / 4, overlay->alpha_byte_);
                continue;
            }
            blend_span(bytes, &overlay->premultiplied_[span.at], &overlay->keep_[span.at],
                       span.length);
        }
    }
    return true;
}

}  // namespace camsim_blend
