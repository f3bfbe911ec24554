// Resampling of 32-bit ARGB pictures (straight alpha, little-endian words).
#pragma once

#include <cstdint>

namespace pictra {

// Scales src (sw x sh) into dst (dw x dh), both tightly packed.  Each axis
// averages the covered area when it shrinks and interpolates bilinearly when
// it grows; colours are weighted by their alpha so transparent pixels lend no
// colour to their neighbours.  Throws std::bad_alloc when out of memory.
void resample_argb(const uint8_t *src, uint32_t sw, uint32_t sh, uint8_t *dst, uint32_t dw,
                   uint32_t dh);

}  // namespace pictra
