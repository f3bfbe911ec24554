// Characters the primary font lacks are drawn with a font that has them:
// a Japanese or Chinese camera name shows its glyphs, not empty boxes.
#include <algorithm>
#include <string>
#include <vector>

#include "glyphcast_fixture.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define GC_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GC_TEST_LEAK_CHECK 1
#endif
#endif
#ifdef GC_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

using namespace gc_test;

namespace {

constexpr int32_t kSize = 48;
constexpr int32_t kMargin = 2;  // the outline width at 48 pixels

struct Drawing {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> indexes;  // one byte a pixel
};

Drawing draw_text(glyphcast_context *context, const std::string &text) {
    Drawing drawing;
    const Shape shape = make_shape(context, text, kSize);
    if (!shape) {
        ADD_FAILURE() << "no shape for " << text;
        return drawing;
    }
    drawing.width = shape->text_width;
    drawing.height = shape->text_height;
    drawing.indexes = draw(context, *shape, kRed, kClear, kClear);
    return drawing;
}

// Text pixels in columns [x0, x1).
int ink_in_columns(const Drawing &drawing, int32_t x0, int32_t x1) {
    int ink = 0;
    for (int32_t y = 0; y < drawing.height; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
            ink += drawing.indexes[size_t(y) * size_t(drawing.width) + size_t(x)] == kRed;
        }
    }
    return ink;
}

// UTF-8 characters of a text, one string each.
std::vector<std::string> characters(const std::string &text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        while (i + length < text.size() && (uint8_t(text[i + length]) & 0xC0) == 0x80) {
            ++length;
        }
        out.push_back(text.substr(i, length));
        i += length;
    }
    return out;
}

TEST(GlyphcastFallback, CjkNamesGetAGlyphInEveryCell) {
    const Context context = make_context(GLYPHCAST_FORMAT_PAL8);
    ASSERT_TRUE(context);
    // Plane 16 private use: no font draws it, so it shows the missing-glyph box.
    const Drawing box = draw_text(context.get(), "\U0010FFFD");
    ASSERT_GT(box.width, 0);

    for (const std::string name : {"玄関カメラ", "前门摄像机"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> glyphs = characters(name);
        ASSERT_EQ(glyphs.size(), 5u);
        // Ideographs and kana are full width: one em a character (ink may
        // overhang the last one by a few pixels).  Missing-glyph boxes are
        // narrower.
        const Drawing whole = draw_text(context.get(), name);
        ASSERT_GE(whole.width, 2 * kMargin + 5 * kSize)
            << "no font with CJK characters? (scripts/setup-debian.sh installs one)";
        ASSERT_LE(whole.width, 2 * kMargin + 5 * kSize + 8);
        for (int32_t cell = 0; cell < 5; ++cell) {
            const int32_t x0 = kMargin + cell * kSize;
            EXPECT_GT(ink_in_columns(whole, x0, x0 + kSize), 60) << "cell " << cell;
        }
        // Each character alone: its own glyph, not the box, and not another's.
        std::vector<std::vector<uint8_t>> seen;
        for (const std::string &glyph : glyphs) {
            const Drawing alone = draw_text(context.get(), glyph);
            EXPECT_GE(alone.width, 2 * kMargin + kSize) << glyph;
            EXPECT_LE(alone.width, 2 * kMargin + kSize + 8) << glyph;
            EXPECT_NE(alone.indexes, box.indexes) << glyph << " drawn as the missing-glyph box";
            EXPECT_EQ(std::count(seen.begin(), seen.end(), alone.indexes), 0) << glyph;
            seen.push_back(alone.indexes);
        }
    }
}

TEST(GlyphcastFallback, LatinTextBesideCjkKeepsThePrimaryFont) {
    const Context context = make_context(GLYPHCAST_FORMAT_PAL8);
    ASSERT_TRUE(context);
    const Drawing latin = draw_text(context.get(), "Cam");
    const Drawing mixed = draw_text(context.get(), "Cam入口");
    ASSERT_GT(latin.width, 0);
    ASSERT_EQ(mixed.height, latin.height);
    ASSERT_GE(mixed.width, latin.width + 2 * kSize - 2 * kMargin);
    // The Latin letters are drawn as without the ideographs ...
    for (int32_t y = 0; y < latin.height; ++y) {
        for (int32_t x = 0; x < latin.width - 2 * kMargin; ++x) {
            ASSERT_EQ(mixed.indexes[size_t(y) * size_t(mixed.width) + size_t(x)],
                      latin.indexes[size_t(y) * size_t(latin.width) + size_t(x)])
                << "x " << x << " y " << y;
        }
    }
    // ... and each of the two ems after them holds a glyph.
    const int32_t end = mixed.width - kMargin;
    EXPECT_GT(ink_in_columns(mixed, end - 2 * kSize, end - kSize), 60);
    EXPECT_GT(ink_in_columns(mixed, end - kSize, end), 60);
}

}  // namespace

// The font lookup keeps nothing of fontconfig: its objects hold their parts
// through offsets, so a leak check run while the process lives (as a fuzzer
// runs one after every input) would report them as lost.
TEST(GlyphcastFallback, NothingOfTheFontLookupLooksLostWhileTheProcessRuns) {
#ifdef GC_TEST_LEAK_CHECK
    const Context context = make_context(GLYPHCAST_FORMAT_PAL8);
    ASSERT_TRUE(context);
    ASSERT_GT(draw_text(context.get(), "Gate \xE5\x85\xA5\xE5\x8F\xA3").width, 0);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#else
    GTEST_SKIP() << "needs the leak checker";
#endif
}
