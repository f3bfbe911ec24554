/*
 * Resampling is split into two one-dimensional passes over floating-point copies. make_taps turns
 * each axis into source indices and weights, and resample_argb premultiplies the source, applies
 * the horizontal weights to the source rows, then the vertical weights to the result. Alpha is
 * divided out last, and values become bytes only there, so no 8-bit rounding builds up between the
 * passes.
 */
#include "pictra_scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace pictra {
namespace {

// Source taps of every destination index along one axis.
struct Taps {
    std::vector<uint32_t> first;  // first source index per destination index
    std::vector<uint32_t> count;  // taps per destination index
    // The weights of index i start at weights[offset[i]] and run for count[i] entries, since
    // indices can differ in their number of taps.
    std::vector<size_t> offset;   // into weights
    std::vector<float> weights;
};

// src must be at least 1, because a destination index gets a tap even when there is no source
// pixel to read.
Taps make_taps(uint32_t src, uint32_t dst) {
    Taps taps;
    taps.first.resize(dst);
    taps.count.resize(dst);
    taps.offset.resize(dst);
    const double ratio = static_cast<double>(src) / dst;
    for (uint32_t i = 0; i < dst; ++i) {
        taps.offset[i] = taps.weights.size();
        if (dst < src) {
            // Area average over [lo, hi) in source pixels.
            const double lo = i * ratio;
            const double hi = (i + 1) * ratio;
            uint32_t j = static_cast<uint32_t>(lo);
            // With src 5 and dst 2 the ratio is 2.5: index 0 covers [0, 2.5) with weights 0.4,
            // 0.4, 0.2, and index 1 covers [2.5, 5) with 0.2, 0.4, 0.4. The cap at src stops a hi
            // rounded slightly upwards from adding a tap past the end.
            const uint32_t end = std::min<uint32_t>(src, static_cast<uint32_t>(std::ceil(hi)));
            taps.first[i] = j;
            for (; j < end; ++j) {
                const double cover = std::min(hi, j + 1.0) - std::max(lo, static_cast<double>(j));
                taps.weights.push_back(static_cast<float>(std::max(0.0, cover) / ratio));
            }
        } else {
            // Bilinear between the two nearest pixel centres, edges held.
            double pos = (i + 0.5) * ratio - 0.5;
            // Going from 2 to 4 pixels gives positions -0.25, 0.25, 0.75 and 1.25, which the clamp
            // turns into 0, 0.25, 0.75 and 1.
            pos = std::clamp(pos, 0.0, static_cast<double>(src - 1));
            const uint32_t j0 = static_cast<uint32_t>(pos);
            const double frac = pos - j0;
            taps.first[i] = j0;
            taps.weights.push_back(static_cast<float>(1.0 - frac));
            // On the last source pixel the clamp leaves frac at 0, so its single tap already
            // weighs 1.
            if (j0 + 1 < src) {
                taps.weights.push_back(static_cast<float>(frac));
            }
        }
        taps.count[i] = static_cast<uint32_t>(taps.weights.size() - taps.offset[i]);
    }
    return taps;
}

// Halves round up, so 127.5 gives 128. The clamp comes before the cast because converting an
// out-of-range float to uint8_t is undefined.
uint8_t to_byte(float value) {
    return static_cast<uint8_t>(std::clamp(std::floor(value + 0.5f), 0.0f, 255.0f));
}

}  // namespace

void resample_argb(const uint8_t *src, uint32_t sw, uint32_t sh, uint8_t *dst, uint32_t dw,
                   uint32_t dh) {
    const Taps across = make_taps(sw, dw);
    const Taps down = make_taps(sh, dh);

    // Premultiplied source, four floats a pixel in memory order B, G, R, A.
    std::vector<float> pre(static_cast<size_t>(sw) * sh * 4);
    for (size_t p = 0; p < static_cast<size_t>(sw) * sh; ++p) {
        const float alpha = src[p * 4 + 3];
        for (int c = 0; c < 3; ++c) {
            pre[p * 4 + c] = src[p * 4 + c] * alpha / 255.0f;
        }
        pre[p * 4 + 3] = alpha;
    }

    // Horizontal pass into sh rows of dw pixels.
    std::vector<float> rows(static_cast<size_t>(sh) * dw * 4);
    for (uint32_t y = 0; y < sh; ++y) {
        const float *in = &pre[static_cast<size_t>(y) * sw * 4];
        float *out = &rows[static_cast<size_t>(y) * dw * 4];
        for (uint32_t x = 0; x < dw; ++x) {
            float sum[4] = {0, 0, 0, 0};
            const float *w = &across.weights[across.offset[x]];
            for (uint32_t t = 0; t < across.count[x]; ++t) {
                const float *px = in + static_cast<size_t>(across.first[x] + t) * 4;
                for (int c = 0; c < 4; ++c) {
                    sum[c] += w[t] * px[c];
                }
            }
            std::copy(sum, sum + 4, out + static_cast<size_t>(x) * 4);
        }
    }

    // Vertical pass, then back to straight alpha.
    for (uint32_t y = 0; y < dh; ++y) {
        const float *w = &down.weights[down.offset[y]];
        uint8_t *out = dst + static_cast<size_t>(y) * dw * 4;
        for (uint32_t x = 0; x < dw; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (uint32_t t = 0; t < down.count[y]; ++t) {
                const float *px = &rows[(static_cast<size_t>(down.first[y] + t) * dw + x) * 4];
                for (int c = 0; c < 4; ++c) {
                    sum[c] += w[t] * px[c];
                }
            }
            const uint8_t alpha = to_byte(sum[3]);
            for (int c = 0; c < 3; ++c) {
                // Dividing by the unrounded alpha undoes the premultiplication: 200 at alpha 51
                // was stored as 40, and 40 * 255 / 51 is 200 again. A zero sum would divide by
                // zero, so such pixels become black.
                out[x * 4 + c] = sum[3] > 0.0f ? to_byte(sum[c] * 255.0f / sum[3]) : 0;
            }
            out[x * 4 + 3] = alpha;
        }
    }
}

}  // namespace pictra
