// Palette conversion and its inverse.
#include <gtest/gtest.h>

#include <cstdlib>

#include "korrinovl.h"

namespace {

// Checks the packing of the 64-bit entry: y, cb and cr in the three lowest bytes, a zero byte,
// then the alpha twice as 16-bit values at bits 32 and 48. For pure red, y is 0.299 x 255, about
// 76, and cr would round past 255 but is held there.
TEST(KorrinovlTest, KnownColoursAndAlphaTerms) {
    struct Case {
        uint8_t a, r, g, b, y, cb, cr;
    };
    const Case cases[] = {{0xff, 255, 255, 255, 255, 128, 128},
                          {0x49, 0, 0, 0, 0, 128, 128},
                          {0x00, 0x49, 0x49, 0x49, 0x49, 128, 128},
                          {0xb6, 255, 0, 0, 76, 85, 255},
                          {0x10, 0, 0, 255, 29, 255, 107}};
    for (const Case &c : cases) {
        const uint64_t p = korrinovl_palette_from_rgba(c.a, c.r, c.g, c.b);
        EXPECT_EQ(p & 0xff, c.y);
        EXPECT_EQ((p >> 8) & 0xff, c.cb);
        EXPECT_EQ((p >> 16) & 0xff, c.cr);
        EXPECT_EQ((p >> 24) & 0xff, 0u);
        EXPECT_EQ((p >> 32) & 0xffff, c.a);
        EXPECT_EQ(p >> 48, c.a);
    }
}

TEST(KorrinovlTest, InverseIsExactUpToRounding) {
    // The counters are int because a uint8_t would wrap past 255 and the loops would not end.
    for (int r = 0; r < 256; r += 3) {
        for (int g = 0; g < 256; g += 5) {
            for (int b = 0; b < 256; b += 7) {
                const uint64_t p =
                    korrinovl_palette_from_rgba(0x6d, static_cast<uint8_t>(r),
                                                static_cast<uint8_t>(g), static_cast<uint8_t>(b));
                // Only the lower of the two alpha copies is passed back.
                const uint32_t argb = korrinovl_palette_to_argb(
                    static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8),
                    static_cast<uint8_t>(p >> 16), static_cast<uint16_t>(p >> 32));
                // Alpha must return unchanged, while each colour may be off by one through
                // rounding to whole y, cb and cr values.
                ASSERT_EQ(argb >> 24, 0x6du);
                ASSERT_LE(std::abs(static_cast<int>((argb >> 16) & 0xff) - r), 1);
                ASSERT_LE(std::abs(static_cast<int>((argb >> 8) & 0xff) - g), 1);
                ASSERT_LE(std::abs(static_cast<int>(argb & 0xff) - b), 1);
            }
        }
    }
}

}  // namespace
