// 16-byte vectors through the compiler's vector extension: SSE2 on x86-64,
// NEON on ARM, plain code elsewhere.
#pragma once

#include <cstdint>
#include <cstring>

namespace glyphcast::simd {

// pack_nibbles reads byte pairs as 16-bit lanes, low byte first.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian lanes expected");

typedef uint8_t u8x16 __attribute__((vector_size(16)));
typedef int8_t i8x16 __attribute__((vector_size(16)));
typedef uint16_t u16x8 __attribute__((vector_size(16)));
typedef uint8_t u8x8 __attribute__((vector_size(8)));

inline u8x16 load(const uint8_t *p) {
    u8x16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(uint8_t *p, u8x16 v) {
    std::memcpy(p, &v, sizeof v);
}
inline u8x16 splat(uint8_t value) {
    return u8x16{} + value;
}

inline u8x16 max(u8x16 a, u8x16 b) {
    return a > b ? a : b;
}

// All bytes set where the byte is 128 or more (coverage of at least half).
inline u8x16 half_or_more(u8x16 v) {
    return u8x16(i8x16(v) < 0);
}

inline u8x16 select(u8x16 mask, u8x16 yes, u8x16 no) {
    return (mask & yes) | (~mask & no);
}

// Sixteen 4-bit values (one a byte) into eight bytes, the first of each pair
// in the high nibble.
inline void pack_nibbles(uint8_t *out, u8x16 v) {
    const u16x8 pairs = u16x8(v);
    const u16x8 bytes = ((pairs & 0x0F) << 4) | (pairs >> 8);
    const u8x8 packed = __builtin_convertvector(bytes, u8x8);
    std::memcpy(out, &packed, sizeof packed);
}

}  // namespace glyphcast::simd
