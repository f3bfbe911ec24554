// Text renderer: contexts, lines, shapes and drawing in the three formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>

#include "glyphcast_fixture.hpp"

using namespace gc_test;

namespace {

TEST(GlyphcastContext, FormatsAndPalettesAreChecked) {
    for (int32_t format : {0, 1, 2}) {
        Context context = make_context(format);
        ASSERT_TRUE(context) << format;
        EXPECT_EQ(glyphcast_get_format(context.get()), format);
    }
    // Formats end at 2, so 3 and -1 lie just outside on either side. Each of the following calls
    // spoils one argument of an otherwise accepted set: no palette, then 257 entries where an
    // 8-bit index reaches only 256.
    EXPECT_EQ(glyphcast_init(3, 16, 0, kPalette), nullptr);
    EXPECT_EQ(glyphcast_init(-1, 16, 0, kPalette), nullptr);
    EXPECT_EQ(glyphcast_init(2, 16, 0, nullptr), nullptr);
    EXPECT_EQ(glyphcast_init(2, 257, 0, kPalette), nullptr);
    // Format 1 with 16 entries and 0 as third argument was accepted in the loop above, so it is
    // the 250 that is refused here.
    EXPECT_EQ(glyphcast_init(1, 16, 250, kPalette), nullptr);
    EXPECT_EQ(glyphcast_get_format(nullptr), -1);
    // Nothing to compare: both calls only have to accept null and return.
    glyphcast_destroy(nullptr);
    glyphcast_free_shape(nullptr);
}

// Runs the splitter and copies its lines into strings, freeing each block once it is copied. The
// count starts at -1, so a splitter that never set it would give an empty list, which matches none
// of the expectations below.
std::vector<std::string> split(const char *text) {
    char **lines = nullptr;
    int32_t count = -1;
    EXPECT_EQ(glyphcast_split_into_lines(&lines, &count, text), 0);
    std::vector<std::string> result;
    for (int32_t i = 0; i < count; ++i) {
        result.emplace_back(lines[i]);
        std::free(lines[i]);
    }
    std::free(lines);
    return result;
}

TEST(GlyphcastLines, SplitsAtNewlines) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(split("Camera 1"), Lines{"Camera 1"});
    // Each newline ends one line and starts another, so three newlines give four lines, the empty
    // one included. By the same rule a trailing newline leaves an empty last line, and an empty
    // text is one empty line rather than none.
    EXPECT_EQ(split("a\nb\n\nc"), (Lines{"a", "b", "", "c"}));
    EXPECT_EQ(split("a\n"), (Lines{"a", ""}));
    EXPECT_EQ(split(""), Lines{""});

    // A full 512-byte field without a terminator: 511 bytes are read, never
    // the byte after the field (the sanitizer build checks the latter).
    std::unique_ptr<char[]> field(new char[512]);
    // No zero byte is left anywhere in the block, so only the splitter's own bound can stop it.
    std::memset(field.get(), 'x', 512);
    field[100] = '\n';
    const Lines lines = split(field.get());
    ASSERT_EQ(lines.size(), 2u);
    // The newline at byte 100 leaves bytes 0 to 99 for the first line. The second runs from 101 to
    // 510, which is 410 bytes; reading byte 511 as well would make it 411.
    EXPECT_EQ(lines[0].size(), 100u);
    EXPECT_EQ(lines[1].size(), 410u);

    char **array = nullptr;
    int32_t count = 0;
    EXPECT_EQ(glyphcast_split_into_lines(&array, &count, nullptr), -1);
    EXPECT_EQ(glyphcast_split_into_lines(nullptr, &count, "a"), -1);
    EXPECT_EQ(glyphcast_split_into_lines(&array, nullptr, "a"), -1);
}

TEST(GlyphcastShape, SizesAreEvenAndGrowWithLinesAndSize) {
    Context context = make_context(GLYPHCAST_FORMAT_PAL4);
    ASSERT_TRUE(context);
    Shape one = make_shape(context.get(), "Camera 1", 48);
    Shape two = make_shape(context.get(), "Camera 1\nCamera 2", 48);
    Shape small = make_shape(context.get(), "Camera 1", 16);
    Shape wide = make_shape(context.get(), "Camera 1 Camera 1", 48);
    ASSERT_TRUE(one && two && small && wide);
    for (const glyphcast_shape *shape : {one.get(), two.get(), small.get(), wide.get()}) {
        EXPECT_EQ(shape->text_width % 2, 0);
        EXPECT_EQ(shape->area_width, shape->text_width);
        EXPECT_EQ(shape->area_height, shape->text_height);
    }
    // The bounds are loose on purpose: they hold for a range of margins and letter widths instead
    // of pinning exact font metrics.
    EXPECT_GT(one->text_width, 150);
    EXPECT_GE(one->text_height, 48);
    // The two lines differ only in their last digit, so equal widths rest on digits taking equal
    // room.
    EXPECT_EQ(two->text_width, one->text_width);
    // Half as much again, not double, because space counted once per text does not grow with the
    // lines.
    EXPECT_GT(two->text_height, one->text_height * 3 / 2);
    EXPECT_LT(small->text_width, one->text_width / 2);
    // Twice the text plus a space, less 20 px for margins that are counted once.
    EXPECT_GT(wide->text_width, one->text_width * 2 - 20);

    // A refused shape comes back from make_shape as an empty Shape, so false is the expected
    // answer for sizes 0 and 5000.
    EXPECT_FALSE(make_shape(context.get(), "a", 0));
    EXPECT_FALSE(make_shape(context.get(), "a", 5000));
    // One good line for the three calls below, each of which spoils a single other argument: the
    // count, the context, or the array.
    char *line = const_cast<char *>("a");
    EXPECT_EQ(glyphcast_create_shape(context.get(), &line, 0, 48), nullptr);
    EXPECT_EQ(glyphcast_create_shape(nullptr, &line, 1, 48), nullptr);
    EXPECT_EQ(glyphcast_create_shape(context.get(), nullptr, 1, 48), nullptr);
}

// Index of one pixel of an 8-bit drawing.
struct Row {
    // Only a reference, so the drawing must be a named vector that outlives the Row.
    const std::vector<uint8_t> &pixels;
    int32_t width;
    int32_t y;
    // One byte per pixel and no range check: x has to stay within 0 to width - 1, or the read
    // lands in a neighbouring row.
    uint8_t at(int32_t x) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// A vertical stem ("I") crossed at mid-height: background, outline, glyph,
// outline, background, each in its own colour.
TEST(GlyphcastDraw, PaletteColoursPlayTheirRoles) {
    Context context = make_context(GLYPHCAST_FORMAT_PAL8);
    Shape shape = make_shape(context.get(), "I", 48);
    ASSERT_TRUE(shape);
    const int32_t w = shape->text_width;
    const int32_t h = shape->text_height;
    const std::vector<uint8_t> pixels = draw(context.get(), *shape, kRed, kWhite, kBlack);
    // The set must match exactly. Blended in-between indexes would add a fourth value, and so
    // would a byte still holding the fill 0x5A.
    const std::set<uint8_t> used(pixels.begin(), pixels.end());
    EXPECT_EQ(used, (std::set<uint8_t>{kRed, kWhite, kBlack}));
    for (int32_t x = 0; x < w; ++x) {
        EXPECT_EQ(pixels[size_t(x)], kWhite) << "top row is background box";
    }
    const Row row{pixels, w, h / 2};
    // First and last glyph column of the middle row. Both stay -1 when the row has no glyph pixel,
    // and the ASSERT below then stops the test before any column is read relative to them.
    int32_t first = -1;
    int32_t last = -1;
    for (int32_t x = 0; x < w; ++x) {
        if (row.at(x) == kRed) {
            if (first < 0)
                first = x;
            last = x;
        }
    }
    ASSERT_GE(first, 3);
    EXPECT_GE(last - first, 3) << "stem of I";
    // No gap is allowed between the two ends, so they belong to a single stem and not to two
    // separate strokes.
    for (int32_t x = first; x <= last; ++x) {
        EXPECT_EQ(row.at(x), kRed);
    }
    // 48 px: a 2 px outline either side.
    EXPECT_EQ(row.at(first - 1), kBlack);
    EXPECT_EQ(row.at(last + 1), kBlack);
    EXPECT_EQ(row.at(0), kWhite);
    EXPECT_EQ(row.at(w - 1), kWhite);
    // One pixel out must be outline and four pixels out background again. The columns between are
    // not checked, which leaves the exact outline width open.
    EXPECT_EQ(row.at(first - 4), kWhite);
    EXPECT_EQ(row.at(last + 4), kWhite);

    // A transparent outline index draws no outline.
    const std::vector<uint8_t> plain = draw(context.get(), *shape, kRed, kWhite, kClear);
    // Same shape, so the stem sits in the same columns and `first` still applies. The pixel beside
    // it, black before, must now be background.
    const Row plain_row{plain, w, h / 2};
    EXPECT_EQ(plain_row.at(first), kRed);
    EXPECT_EQ(plain_row.at(first - 1), kWhite);
    // The transparent index itself must not be written either: the outline is skipped, not painted
    // with index 5.
    EXPECT_EQ(std::count(plain.begin(), plain.end(), kClear), 0);

    // Indexes the palette or the format cannot hold are refused.
    std::vector<uint8_t> buffer(drawing_bytes(*shape, GLYPHCAST_FORMAT_PAL8));
    // The palette has 16 entries, so 16 is the first index past its end. The calls after it use a
    // PAL4 context, which needs less room than this PAL8-sized buffer offers, so the size is not
    // what they are refused for.
    EXPECT_EQ(glyphcast_render(context.get(), buffer.data(), 16, kWhite, kBlack, shape.get()), -1);
    Context pal4 = make_context(GLYPHCAST_FORMAT_PAL4);
    EXPECT_EQ(glyphcast_render(pal4.get(), buffer.data(), kRed, 16, kBlack, shape.get()), -1);
    EXPECT_EQ(glyphcast_render(pal4.get(), nullptr, kRed, kWhite, kBlack, shape.get()), -1);
    EXPECT_EQ(glyphcast_render(pal4.get(), buffer.data(), kRed, kWhite, kBlack, nullptr), -1);
}

TEST(GlyphcastDraw, ArgbGlyphOutlineAndBox) {
    Context context = make_context(GLYPHCAST_FORMAT_ARGB32);
    Shape shape = make_shape(context.get(), "I", 48);
    ASSERT_TRUE(shape);
    // This format takes whole ARGB words instead of palette indexes. Glyph and outline are opaque,
    // the box has alpha 0x80.
    const uint32_t red = 0xffff0000, blue = 0xff0000ff, box = 0x80102030;
    const std::vector<uint8_t> bytes = draw(context.get(), *shape, red, box, blue);
    std::vector<uint32_t> pixels(bytes.size() / 4);
    // Copied rather than cast, because a byte buffer may not be read through a uint32_t pointer.
    std::memcpy(pixels.data(), bytes.data(), bytes.size());
    const int32_t w = shape->area_width;
    // Index of the first pixel of the middle row; adding w - 1 gives its last.
    const size_t mid = size_t(shape->area_height / 2) * size_t(w);
    EXPECT_EQ(pixels[0], box);
    EXPECT_EQ(pixels[mid], box);
    EXPECT_EQ(pixels[mid + size_t(w) - 1], box);
    // The search covers that one row and wants pure red, so it passes over mixed edge pixels and
    // stops at the first fully covered one.
    const auto first = std::find(pixels.begin() + long(mid), pixels.begin() + long(mid) + w, red);
    ASSERT_NE(first, pixels.begin() + long(mid) + w);
    // The stem's edge pixel mixes glyph into outline; the next one out is
    // all outline.
    EXPECT_EQ(*(first - 2), blue);
    EXPECT_EQ(*(first + 2), red);
    // Edges of the ink mix glyph colour into the box; nothing else appears.
    for (uint32_t pixel : pixels) {
        // The box has the lowest alpha of the three colours, and mixing cannot go below it. An
        // unwritten pixel would still hold the fill, whose alpha 0x5A fails this check.
        EXPECT_GE(pixel >> 24, 0x80u);
    }

    // The colour bits are all set and only the alpha is zero, so it must be the alpha that
    // switches the outline off.
    const std::vector<uint8_t> plain = draw(context.get(), *shape, red, box, 0x00ffffff);
    uint32_t left_of_stem = 0;
    // Pixel index times 4 is the byte offset. Three pixels left of `first` is clear of the stem's
    // own mixed edge, so only an outline could change the box colour there.
    std::memcpy(&left_of_stem, plain.data() + (size_t(first - pixels.begin()) - 3) * 4, 4);
    EXPECT_EQ(left_of_stem, box) << "transparent outline colour: no outline";
}

// The 4-bit drawing is the 8-bit one packed: left pixel in the high nibble,
// rows (width + 1) / 2 bytes apart, nothing written beyond.
void expect_packed(const std::vector<uint8_t> &pal4, const std::vector<uint8_t> &pal8,
                   int32_t width, int32_t height, uint8_t background) {
    // The ASSERTs leave only this helper; the calling test goes on after a failure.
    const size_t pitch = size_t(width + 1) / 2;
    ASSERT_EQ(pal4.size(), pitch * size_t(height));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Pixels 4 and 5 both live in byte 2 of their row: 4 is even and takes the high
            // nibble, 5 the low one.
            const uint8_t byte = pal4[size_t(y) * pitch + size_t(x) / 2];
            const uint8_t nibble = (x % 2 == 0) ? byte >> 4 : byte & 0x0F;
            ASSERT_EQ(nibble, pal8[size_t(y) * size_t(width) + size_t(x)]) << x << "," << y;
        }
        // An odd row has one nibble to spare: with width 5 the pitch is 3, and the low nibble of
        // byte 2 belongs to no pixel. It must hold the background, not leftovers.
        if (width % 2 == 1) {
            EXPECT_EQ(pal4[size_t(y) * pitch + pitch - 1] & 0x0F, background);
        }
    }
}

TEST(GlyphcastDraw, FourBitPackingPitchAndBounds) {
    Context pal4 = make_context(GLYPHCAST_FORMAT_PAL4);
    Context pal8 = make_context(GLYPHCAST_FORMAT_PAL8);
    Shape shape = make_shape(pal4.get(), "Camera 1  2026-12-22 14:16:49", 48);
    ASSERT_TRUE(shape);
    const int32_t w = shape->text_width;
    const int32_t h = shape->text_height;
    expect_packed(draw(pal4.get(), *shape, kWhite, kClear, kBlack),
                  draw(pal8.get(), *shape, kWhite, kClear, kBlack), w, h, kClear);

    // A caller narrowing the block to an odd width: the drawing follows the
    // sizes the shape says and is the full drawing cropped.
    const std::vector<uint8_t> full = draw(pal8.get(), *shape, kWhite, kClear, kBlack);
    // Shape widths are even, so w - 1 is odd and brings the spare nibble into play. Only the text
    // sizes change; the palette formats go by these and not by the area sizes.
    shape->text_width = w - 1;
    shape->text_height = h - 3;
    const std::vector<uint8_t> narrow = draw(pal8.get(), *shape, kWhite, kClear, kBlack);
    for (int32_t y = 0; y < h - 3; ++y) {
        for (int32_t x = 0; x < w - 1; ++x) {
            // The rows lie w - 1 bytes apart in the narrow drawing and w in the full one, so each
            // side needs its own stride.
            ASSERT_EQ(narrow[size_t(y) * size_t(w - 1) + size_t(x)],
                      full[size_t(y) * size_t(w) + size_t(x)])
                << x << "," << y;
        }
    }
    expect_packed(draw(pal4.get(), *shape, kWhite, kClear, kBlack), narrow, w - 1, h - 3, kClear);

    // Render is called directly because draw would size its buffer from the bad width. For 1 << 20
    // a single row would need 524288 bytes, so the refusal has to come before anything is written
    // to these 16.
    std::vector<uint8_t> buffer(16);
    for (int32_t bad : {0, -2, 1 << 20}) {
        shape->text_width = bad;
        EXPECT_EQ(glyphcast_render(pal4.get(), buffer.data(), kWhite, kClear, kBlack, shape.get()),
                  -1);
    }
}

TEST(GlyphcastDraw, CachedRedrawAndOtherContextsDrawTheSame) {
    const std::string text = "Camera 1  2026-12-22 14:16:49";
    Context warm = make_context(GLYPHCAST_FORMAT_PAL4);
    Shape shape = make_shape(warm.get(), text, 48);
    ASSERT_TRUE(shape);
    const std::vector<uint8_t> first = draw(warm.get(), *shape, kWhite, kClear, kBlack);
    // Three different fills giving one result show that every byte of the drawing is written,
    // background included.
    EXPECT_EQ(draw(warm.get(), *shape, kWhite, kClear, kBlack, 0x00), first);
    EXPECT_EQ(draw(warm.get(), *shape, kWhite, kClear, kBlack, 0xFF), first);

    // The shape outlives its context; a cold context draws it identically.
    warm.reset();
    Context cold = make_context(GLYPHCAST_FORMAT_PAL4);
    EXPECT_EQ(draw(cold.get(), *shape, kWhite, kClear, kBlack), first);
    Shape again = make_shape(cold.get(), text, 48);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text_width, shape->text_width);
    EXPECT_EQ(draw(cold.get(), *again, kWhite, kClear, kBlack), first);

    // The next second in the same context leaves nothing of the previous one.
    Shape next = make_shape(cold.get(), "Camera 1  2026-12-22 14:16:50", 48);
    // This context never drew the earlier text, so its drawing is the reference for what the
    // reused one should show.
    Context fresh = make_context(GLYPHCAST_FORMAT_PAL4);
    ASSERT_TRUE(next);
    // Equal widths keep the two drawings the same size, so they can differ only in their pixels.
    ASSERT_EQ(next->text_width, shape->text_width);
    const std::vector<uint8_t> redrawn = draw(cold.get(), *next, kWhite, kClear, kBlack);
    // The texts must really look different; otherwise the comparison with the fresh context would
    // prove nothing about leftovers.
    EXPECT_NE(redrawn, first);
    EXPECT_EQ(redrawn, draw(fresh.get(), *next, kWhite, kClear, kBlack));
    // Without the outline, then with it again.
    EXPECT_EQ(draw(cold.get(), *next, kWhite, kClear, kClear),
              draw(fresh.get(), *next, kWhite, kClear, kClear));
    EXPECT_EQ(draw(cold.get(), *shape, kWhite, kClear, kBlack), first);
}

// Contexts of different threads share only the font, loaded by the first.
TEST(GlyphcastDraw, ThreadsWithTheirOwnContextsDrawTheSame) {
    const std::string text = "Camera 1  2026-12-22 14:16:49";
    // Sized before any thread starts: each thread holds a reference to its own element, which a
    // growing vector would invalidate. With one writer per element no lock is needed.
    std::vector<std::vector<uint8_t>> drawings(4);
    std::vector<std::thread> threads;
    for (auto &drawing : drawings) {
        threads.emplace_back([&drawing, &text] {
            Context context = make_context(GLYPHCAST_FORMAT_PAL4);
            // Leaving early keeps this drawing empty, and the comparisons after the join report
            // it.
            if (!context)
                return;
            Shape shape = make_shape(context.get(), text, 40);
            for (int round = 0; round < 3 && shape; ++round) {
                drawing = draw(context.get(), *shape, kWhite, kClear, kBlack);
            }
        });
    }
    // Joining comes before any drawing is read, and before the text and the vector the threads
    // refer to go out of scope.
    for (auto &thread : threads) {
        thread.join();
    }
    // If every thread failed, the empty drawings would all be equal, so the first is checked for
    // content.
    ASSERT_FALSE(drawings[0].empty());
    for (const auto &drawing : drawings) {
        EXPECT_EQ(drawing, drawings[0]);
    }
}

// Malformed UTF-8 draws exactly like the replacement characters it stands for.
TEST(GlyphcastDraw, MalformedUtf8DrawsReplacementCharacters) {
    // U+FFFD encoded in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        // A cut-off but so far valid sequence gives one replacement for all its bytes: E2 82
        // becomes one. Bytes that can never start or continue a valid sequence count singly, so ED
        // A0 80 becomes three. Some literals are split before a letter because a hex escape would
        // otherwise swallow the b or B as another digit.
        std::string malformed;
        std::string expected;
    } cases[] = {
        {"\xFF", fffd},
        {"a\xE2\x82", "a" + fffd},  // truncated at the end
        {"\xE2\x82"
         "b",
         fffd + "b"},                                     // truncated before a letter
        {"\xC0\xAF", fffd + fffd},                        // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"A\xF0\x9F\x98"
         "B",
         "A" + fffd + "B"},
        {"\x80\xBF", fffd + fffd},  // stray continuation bytes
    };
    Context context = make_context(GLYPHCAST_FORMAT_PAL8);
    for (const auto &c : cases) {
        Shape malformed = make_shape(context.get(), c.malformed, 32);
        Shape expected = make_shape(context.get(), c.expected, 32);
        ASSERT_TRUE(malformed && expected);
        // A wrong number of replacements usually shows here first, as a different width, before
        // any pixels are compared.
        ASSERT_EQ(malformed->text_width, expected->text_width) << c.expected;
        EXPECT_EQ(draw(context.get(), *malformed, kWhite, kClear, kBlack),
                  draw(context.get(), *expected, kWhite, kClear, kBlack))
            << c.expected;
    }
    // Valid sequences are not replaced.
    Shape euro = make_shape(context.get(), "\xE2\x82\xAC", 32);
    Shape replacement = make_shape(context.get(), fffd, 32);
    EXPECT_NE(draw(context.get(), *euro, kWhite, kClear, kBlack),
              draw(context.get(), *replacement, kWhite, kClear, kBlack));
}

TEST(GlyphcastStyle, ComparisonAnswersForTheLastDrawing) {
    Context context = make_context(GLYPHCAST_FORMAT_PAL4);
    glyphcast_context *c = context.get();
    Shape shape = make_shape(c, "12:00:00", 32);
    ASSERT_TRUE(shape);
    // The comparison returns 0 for "same as the last drawing". The values asked about are
    // independent of what is drawn: every draw below passes the same colours and the same 32 px
    // shape.
    auto same_as_drawn = [c](int32_t size, uint32_t c0, uint32_t c1, uint32_t c2, int32_t height,
                             float scale) {
        return glyphcast_compare_overlay_text_color_and_size(c, size, c0, c1, c2, height, scale) ==
               0;
    };
    // Nothing drawn yet: every style is new, also when asked twice.
    EXPECT_FALSE(same_as_drawn(48, 0, 1, 3, 1080, 1.0f));
    EXPECT_FALSE(same_as_drawn(48, 0, 1, 3, 1080, 1.0f));
    // A question leaves its style pending, and the next successful drawing makes it the drawn one.
    // That is why the same question now gets the opposite answer.
    draw(c, *shape, kWhite, kClear, kBlack);
    EXPECT_TRUE(same_as_drawn(48, 0, 1, 3, 1080, 1.0f));
    EXPECT_TRUE(same_as_drawn(48, 0, 1, 3, 1080, 1.0f));

    // Each row changes exactly one value from the row before, the first one from the style just
    // drawn: size 48 to 32, then c0, c1, c2, height and scale. A comparison that ignored any one
    // field would answer "same" on that row.
    const struct {
        int32_t size;
        uint32_t c0, c1, c2;
        int32_t height;
        float scale;
    } changes[] = {{32, 0, 1, 3, 1080, 1.0f}, {32, 2, 1, 3, 1080, 1.0f}, {32, 2, 0, 3, 1080, 1.0f},
                   {32, 2, 0, 4, 1080, 1.0f}, {32, 2, 0, 4, 720, 1.0f},  {32, 2, 0, 4, 720, 0.5f}};
    for (const auto &s : changes) {
        EXPECT_FALSE(same_as_drawn(s.size, s.c0, s.c1, s.c2, s.height, s.scale)) << s.size;
        // Until a drawing is made for it the change stays pending.
        EXPECT_FALSE(same_as_drawn(s.size, s.c0, s.c1, s.c2, s.height, s.scale)) << s.size;
        draw(c, *shape, kWhite, kClear, kBlack);
        EXPECT_TRUE(same_as_drawn(s.size, s.c0, s.c1, s.c2, s.height, s.scale)) << s.size;
    }

    // A failed drawing records nothing: the last drawn style still answers 0
    // and the new one stays a change.
    EXPECT_FALSE(same_as_drawn(40, 1, 1, 1, 1080, 1.0f));
    EXPECT_EQ(glyphcast_render(c, nullptr, kWhite, kClear, kBlack, shape.get()), -1);
    // The buffer is big enough, so the index 99, past the 16 palette entries, is the only thing
    // wrong with the next call.
    std::vector<uint8_t> buffer(drawing_bytes(*shape, GLYPHCAST_FORMAT_PAL4));
    EXPECT_EQ(glyphcast_render(c, buffer.data(), 99, kClear, kBlack, shape.get()), -1);
    EXPECT_FALSE(same_as_drawn(40, 1, 1, 1, 1080, 1.0f));
    // The last row of `changes`, which is the style of the last successful drawing.
    EXPECT_TRUE(same_as_drawn(32, 2, 0, 4, 720, 0.5f));

    // A drawing made without a question before it (the first drawing of a
    // text) records no style.
    Context fresh = make_context(GLYPHCAST_FORMAT_PAL4);
    // The style asked about is the one last drawn in the other context. This one must still call
    // it new, so the record belongs to the context.
    draw(fresh.get(), *shape, kWhite, kClear, kBlack);
    EXPECT_NE(glyphcast_compare_overlay_text_color_and_size(fresh.get(), 32, 2, 0, 4, 720, 0.5f),
              0);
    // Without a context the answer is "changed", never "same".
    EXPECT_NE(glyphcast_compare_overlay_text_color_and_size(nullptr, 32, 2, 0, 4, 720, 0.5f), 0);
}

}  // namespace
