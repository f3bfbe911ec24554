// One step of a scrolling text, which travels from wholly beyond one edge of
// the picture to wholly beyond the other and starts again.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace zanthe::encoder {

// Per frame a text moves by speed x this step x the picture's width in
// pixels (with normalised coordinates).
inline constexpr double kScrollStep = 0.0005;

struct ScrollPosition {
    float x;
    float anchor_x;
};

// The next position of a text at `x` (a fraction of the picture, the anchor
// following it as 1 - x) moving at `speed` x `factor` in a picture of
// `picture_width` pixels, the text being `text_width` pixels wide.  Leaving
// one side it wraps to wholly beyond the opposite one.  Empty when no finite
// position follows (a position or speed that is not a number).
inline std::optional<ScrollPosition> scroll_step(float x, int32_t speed, double factor,
                                                 uint32_t picture_width, uint32_t text_width) {
    const double picture = picture_width;
    const double span = static_cast<double>(text_width) + picture;
    // An empty picture and an empty text: nothing to travel across.
    const double share = span > 0.0 ? picture / span : 0.0;
    const float next = static_cast<float>(
        std::fma(share, static_cast<double>(speed) * factor, static_cast<double>(x)));
    if (std::isnan(next)) {
        return std::nullopt;
    }
    if (next > 1.0f) {
        return ScrollPosition{0.0f, 1.0f};
    }
    if (next < 0.0f) {
        return ScrollPosition{1.0f, 0.0f};
    }
    return ScrollPosition{next, 1.0f - next};
}

}  // namespace zanthe::encoder
