// Text renderer: the process's glyph cache shared by all contexts, its byte
// limit, and drawing from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "glyphcast_fixture.hpp"

using namespace gc_test;

namespace {

// 14 different characters: C a m e r space 1 2 0 6 - 4 : 9.
const std::string kClock = "Camera 1  2026-12-22 14:16:49";
constexpr uint64_t kDefaultLimit = 8u << 20;

glyphcast_cache_usage usage() {
    glyphcast_cache_usage held{};
    glyphcast_cache_get_usage(&held);
    return held;
}

struct Drawing {
    std::string text;
    int32_t size;
    uint32_t outline;
};

// A drawing in a context of its own, as every text overlay update makes it.
std::vector<uint8_t> draw_fresh(const Drawing &drawing) {
    Context context = make_context(GLYPHCAST_FORMAT_PAL4);
    if (!context) {
        ADD_FAILURE() << "no context";
        return {};
    }
    Shape shape = make_shape(context.get(), drawing.text, drawing.size);
    if (!shape) {
        ADD_FAILURE() << "no shape";
        return {};
    }
    return draw(context.get(), *shape, kWhite, kClear, drawing.outline);
}

// Each drawing from an empty cache, so nothing another drawing left in it
// can play a part.
std::vector<std::vector<uint8_t>> cold_drawings(const std::vector<Drawing> &drawings) {
    std::vector<std::vector<uint8_t>> result;
    for (const Drawing &drawing : drawings) {
        glyphcast_cache_clear();
        result.push_back(draw_fresh(drawing));
    }
    glyphcast_cache_clear();
    return result;
}

TEST(GlyphcastCache, GlyphsOutliveTheirContextKeyedBySizeAndOutline) {
    glyphcast_cache_clear();
    EXPECT_EQ(usage().glyphs, 0u);
    EXPECT_EQ(usage().bytes, 0u);
    EXPECT_EQ(usage().limit, kDefaultLimit);

    const std::vector<uint8_t> outlined = draw_fresh({kClock, 48, kBlack});
    ASSERT_FALSE(outlined.empty());
    EXPECT_EQ(usage().glyphs, 28u);  // 14 filled, 14 outline bands
    const uint64_t bytes = usage().bytes;
    EXPECT_GT(bytes, 0u);

    // A new context finds them all: nothing is rendered again.
    EXPECT_EQ(draw_fresh({kClock, 48, kBlack}), outlined);
    EXPECT_EQ(usage().glyphs, 28u);
    EXPECT_EQ(usage().bytes, bytes);
    draw_fresh({kClock, 48, kClear});  // filled glyphs only, all known
    EXPECT_EQ(usage().glyphs, 28u);

    // Another size is other glyphs; so is another outline width (49 / 24
    // rounds to the same 2 px, 72 px has 3 px).
    draw_fresh({kClock, 49, kClear});
    EXPECT_EQ(usage().glyphs, 42u);
    draw_fresh({kClock, 72, kBlack});
    EXPECT_EQ(usage().glyphs, 70u);

    // Cleared: drawn again identically.
    glyphcast_cache_clear();
    EXPECT_EQ(usage().glyphs, 0u);
    EXPECT_EQ(usage().bytes, 0u);
    EXPECT_EQ(draw_fresh({kClock, 48, kBlack}), outlined);
}

TEST(GlyphcastCache, StaysWithinItsLimitAndDrawsTheSame) {
    const Drawing large{"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 120, kBlack};
    const std::vector<uint8_t> reference = cold_drawings({large})[0];
    ASSERT_FALSE(reference.empty());
    draw_fresh(large);
    const uint64_t unlimited = usage().bytes;
    ASSERT_EQ(usage().glyphs, 52u);

    // A limit below one glyph keeps nothing; the drawing is whole all the same.
    for (const uint64_t limit : {uint64_t{64} << 10, uint64_t{1}}) {
        SCOPED_TRACE(limit);
        glyphcast_cache_set_limit(limit);
        EXPECT_EQ(usage().limit, limit);
        EXPECT_LE(usage().bytes, limit);  // dropped at once
        ASSERT_GT(unlimited, limit);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(draw_fresh(large), reference);
            EXPECT_LE(usage().bytes, limit);
            EXPECT_LT(usage().glyphs, 52u);
        }
    }
    glyphcast_cache_set_limit(1);
    EXPECT_EQ(usage().glyphs, 0u);

    // 0 restores the default; what was dropped is rendered again.
    glyphcast_cache_set_limit(0);
    EXPECT_EQ(usage().limit, kDefaultLimit);
    EXPECT_EQ(draw_fresh(large), reference);
    EXPECT_EQ(usage().glyphs, 52u);
    EXPECT_EQ(usage().bytes, unlimited);
}

// The least recently used glyphs go first: a text drawn again and again
// keeps its glyphs while others are dropped.
TEST(GlyphcastCache, DropsTheLeastRecentlyUsedFirst) {
    glyphcast_cache_clear();
    draw_fresh({"0123456789", 48, kClear});
    ASSERT_EQ(usage().glyphs, 10u);
    draw_fresh({"abcdefghij", 48, kClear});
    ASSERT_EQ(usage().glyphs, 20u);
    draw_fresh({"0123456789", 48, kClear});  // the digits are now the most recent
    ASSERT_EQ(usage().glyphs, 20u);

    // Room for the digits and about half the letters.
    glyphcast_cache_set_limit(usage().bytes - usage().bytes / 4);
    const glyphcast_cache_usage kept = usage();
    EXPECT_GT(kept.glyphs, 10u);
    EXPECT_LT(kept.glyphs, 20u);
    // Every digit is still there: drawing them renders and drops nothing.
    draw_fresh({"0123456789", 48, kClear});
    EXPECT_EQ(usage().glyphs, kept.glyphs);
    EXPECT_EQ(usage().bytes, kept.bytes);
    glyphcast_cache_set_limit(0);
}

// A new context takes the planes a destroyed one drew into: what that one
// drew must not show in the next drawing.
TEST(GlyphcastCache, NewContextsShowNothingOfTheLastOne) {
    const std::string before = "Camera 1  2026-12-22 14:16:49";
    const std::string after = "Camera 1  2026-12-22 14:17:50";
    // More contexts alive at once than are ever kept: the last is new.
    std::vector<Context> alive;
    for (int i = 0; i < 12; ++i) {
        alive.push_back(make_context(GLYPHCAST_FORMAT_PAL4));
    }
    Shape next = make_shape(alive.back().get(), after, 48);
    ASSERT_TRUE(next);
    const std::vector<uint8_t> expected = draw(alive.back().get(), *next, kWhite, kClear, kBlack);
    alive.clear();

    Context first = make_context(GLYPHCAST_FORMAT_PAL4);
    Shape shape = make_shape(first.get(), before, 48);
    ASSERT_TRUE(shape);
    ASSERT_EQ(shape->text_width, next->text_width);
    const std::vector<uint8_t> drawn = draw(first.get(), *shape, kWhite, kClear, kBlack);
    ASSERT_NE(drawn, expected);
    first.reset();
    Context second = make_context(GLYPHCAST_FORMAT_PAL4);
    EXPECT_EQ(draw(second.get(), *next, kWhite, kClear, kBlack), expected);
}

// Two threads draw with contexts of their own while the cache drops glyphs
// under them (a small limit and clears); each drawing must equal the one
// made alone from an empty cache.
TEST(GlyphcastCache, TwoThreadsDrawTheSameAsAlone) {
    const std::vector<std::vector<Drawing>> work = {
        {{kClock, 48, kBlack}, {"0123456789:", 40, kClear}, {kClock, 72, kBlack}},
        {{kClock, 48, kClear},
         {"0123456789:", 40, kBlack},
         {"Gate 4 \xC3\xA9t\xC3\xA9", 47, kBlack}},
    };
    std::vector<std::vector<std::vector<uint8_t>>> expected;
    for (const auto &drawings : work) {
        expected.push_back(cold_drawings(drawings));
    }
    glyphcast_cache_set_limit(96u << 10);

    constexpr int kRounds = 12;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < work.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (size_t i = 0; i < work[t].size(); ++i) {
                    if (draw_fresh(work[t][i]) != expected[t][i]) {
                        ++mismatches;
                    }
                }
                if (t == 0 && round % 4 == 3) {
                    glyphcast_cache_clear();
                }
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_LE(usage().bytes, 96u << 10);
    glyphcast_cache_set_limit(0);
}

}  // namespace
