/* Colour conversion into the camera driver's palette form (see korrinovl.h).
 *
 * Full-range BT.601 in 16.16 fixed point, rounded to nearest and clamped:
 *   Y  =       0.299    R + 0.587    G + 0.114    B
 *   Cb = 128 - 0.168736 R - 0.331264 G + 0.5      B
 *   Cr = 128 + 0.5      R - 0.418688 G - 0.081312 B
 * and its inverse
 *   R = Y + 1.402 (Cr - 128)
 *   G = Y - 0.344136 (Cb - 128) - 0.714136 (Cr - 128)
 *   B = Y + 1.772 (Cb - 128)
 */
#include "korrinovl.h"

enum { ONE = 1 << 16, HALF = 1 << 15 };

static uint8_t clamp_fixed(int32_t value) {
    /* value is in 16.16; round half up, then clamp to 0..255 */
    int32_t rounded = (value + HALF) >> 16;
    if (rounded < 0) {
        return 0;
    }
    if (rounded > 255) {
        return 255;
    }
    return (uint8_t)rounded;
}

uint64_t korrinovl_palette_from_rgba(uint8_t alpha, uint8_t red, uint8_t green, uint8_t blue) {
    const int32_t r = red, g = green, b = blue;
    const uint8_t y = clamp_fixed(19595 * r + 38470 * g + 7471 * b);
    const uint8_t cb = clamp_fixed(128 * ONE - 11058 * r - 21710 * g + 32768 * b);
    const uint8_t cr = clamp_fixed(128 * ONE + 32768 * r - 27439 * g - 5329 * b);
    return (uint64_t)y | ((uint64_t)cb << 8) | ((uint64_t)cr << 16) | ((uint64_t)alpha << 32) |
           ((uint64_t)alpha << 48);
}

uint32_t korrinovl_palette_to_argb(uint8_t y, uint8_t cb, uint8_t cr, uint16_t alpha) {
    const int32_t luma = (int32_t)y * ONE;
    const int32_t u = (int32_t)cb - 128, v = (int32_t)cr - 128;
    const uint32_t r = clamp_fixed(luma + 91881 * v);
    const uint32_t g = clamp_fixed(luma - 22554 * u - 46802 * v);
    const uint32_t b = clamp_fixed(luma + 116130 * u);
    const uint32_t a = alpha > 255 ? 255u : alpha;
    return (a << 24) | (r << 16) | (g << 8) | b;
}
