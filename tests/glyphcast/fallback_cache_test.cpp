// Text renderer: glyphs of fallback fonts live in the process's glyph cache
// like the primary font's, by face, and are drawn from several threads at
// once like them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "glyphcast_fixture.hpp"

using namespace gc_test;

namespace {

// "Gate" and "入口" (entrance): four characters of the primary font, two of
// a fallback font.
const std::string kMixed = "Gate \xE5\x85\xA5\xE5\x8F\xA3";

glyphcast_cache_usage usage() {
    glyphcast_cache_usage held{};
    glyphcast_cache_get_usage(&held);
    return held;
}

std::vector<uint8_t> draw_fresh(const std::string &text, int32_t size, uint32_t outline) {
    Context context = make_context(GLYPHCAST_FORMAT_PAL4);
    if (!context) {
        ADD_FAILURE() << "no context";
        return {};
    }
    Shape shape = make_shape(context.get(), text, size);
    if (!shape) {
        ADD_FAILURE() << "no shape";
        return {};
    }
    return draw(context.get(), *shape, kWhite, kClear, outline);
}

TEST(GlyphcastFallbackCache, FallbackGlyphsOutliveTheirContext) {
    glyphcast_cache_clear();
    const std::vector<uint8_t> first = draw_fresh(kMixed, 48, kBlack);
    ASSERT_FALSE(first.empty());
    // 7 characters (the space too), each filled and outlined.
    EXPECT_EQ(usage().glyphs, 14u);
    const uint64_t bytes = usage().bytes;

    // A new context renders nothing again.
    EXPECT_EQ(draw_fresh(kMixed, 48, kBlack), first);
    EXPECT_EQ(usage().glyphs, 14u);
    EXPECT_EQ(usage().bytes, bytes);

    // The ideographs alone are the same glyphs of the same face.
    draw_fresh("\xE5\x85\xA5\xE5\x8F\xA3", 48, kBlack);
    EXPECT_EQ(usage().glyphs, 14u);

    // Dropped with the others, and drawn again identically.
    glyphcast_cache_clear();
    EXPECT_EQ(usage().glyphs, 0u);
    EXPECT_EQ(draw_fresh(kMixed, 48, kBlack), first);
}

// Two threads draw texts that need a fallback font while the cache drops
// glyphs under them; each drawing must equal the one made alone.
TEST(GlyphcastFallbackCache, TwoThreadsDrawTheSameAsAlone) {
    const std::vector<std::string> texts = {kMixed, "\xE7\x8E\x84\xE9\x96\xA2 2",
                                            "\xE5\x89\x8D\xE9\x97\xA8 Cam"};
    std::vector<std::vector<uint8_t>> expected;
    for (const std::string &text : texts) {
        glyphcast_cache_clear();
        expected.push_back(draw_fresh(text, 40, kBlack));
        ASSERT_FALSE(expected.back().empty());
    }
    glyphcast_cache_set_limit(64u << 10);

    constexpr int kRounds = 10;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (size_t i = 0; i < texts.size(); ++i) {
                    const size_t which = (i + t) % texts.size();
                    if (draw_fresh(texts[which], 40, kBlack) != expected[which]) {
                        ++mismatches;
                    }
                }
                if (t == 1 && round % 3 == 2) {
                    glyphcast_cache_clear();
                }
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_LE(usage().bytes, 64u << 10);
    glyphcast_cache_set_limit(0);
}

}  // namespace
