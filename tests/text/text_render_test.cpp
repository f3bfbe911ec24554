// Format and colour conversion, drawing one text, and canvases of texts.
#include <sys/mman.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "text_fixture.hpp"
#include "zanthe_test.hpp"

namespace text_test {
namespace {

using zt::LogLine;

// Checks how overlay settings turn into pixels, from single conversions up to whole canvases. The
// first tests call the conversion and text functions directly and compare codes, colours and pixel
// counts in a local buffer. The CanvasTest cases instead fill slots of one overlay entry, render
// it, and read the result back from the simulated driver, so conversion, drawing and submission
// are covered together. The captured log is shared state: the canvas setup clears it, and a test
// that provokes messages clears it again before the next group it checks.
TEST(TextFormats, OverlayFormatsMapToRenderFormats) {
    const struct {
        uint32_t format;
        // Formats 7, 3 and 9 each have a code of their own; the other listed values, 0 and 100
        // included, share code 3, which yields no usable context in the next test.
        int code;
    } cases[] = {{7, 0}, {3, 2}, {9, 1}, {2, 3}, {13, 3}, {4, 3}, {0, 3}, {8, 3}, {100, 3}};
    for (const auto &c : cases) {
        EXPECT_EQ(oc_convert_to_glyphcast_format(c.format), c.code) << "format " << c.format;
    }
}

TEST_F(TextTest, ColoursFollowTheContextsFormat) {
    const uint32_t *palette = nullptr;
    palette_get_default_argb(&palette, nullptr);
    // One palette serves three contexts, so differences in the results come from the context's
    // format: ARGB answers with a pixel value, the PAL formats with a palette index.
    glyphcast_context *argb = glyphcast_init(GLYPHCAST_FORMAT_ARGB32, 16, 0, palette);
    glyphcast_context *pal8 = glyphcast_init(GLYPHCAST_FORMAT_PAL8, 16, 0, palette);
    glyphcast_context *pal4 = glyphcast_init(GLYPHCAST_FORMAT_PAL4, 16, 0, palette);
    EXPECT_EQ(oc_convert_to_glyphcast_color(argb, 2), kArgbRed);
    EXPECT_EQ(oc_convert_to_glyphcast_color(argb, 0), kArgbBlack);
    // Colour 3 becomes 0, a fully transparent pixel, which differs from opaque black; the canvas
    // tests rely on it to leave outline and background undrawn.
    EXPECT_EQ(oc_convert_to_glyphcast_color(argb, 3), 0u);
    EXPECT_EQ(oc_convert_to_glyphcast_color(pal8, 5), 3u);
    EXPECT_EQ(oc_convert_to_glyphcast_color(pal4, 6), 15u);
    EXPECT_EQ(oc_convert_to_glyphcast_color(pal4, 1), 0u);
    // Checked before the unsupported context is used, so the messages counted below can come from
    // that context alone.
    EXPECT_TRUE(zt::log_lines().empty());
    glyphcast_destroy(argb);
    glyphcast_destroy(pal8);
    glyphcast_destroy(pal4);

    // Code 3 makes no context: every colour becomes 0, one message each.
    glyphcast_context *none = glyphcast_init(oc_convert_to_glyphcast_format(13), 16, 0, palette);
    EXPECT_EQ(oc_convert_to_glyphcast_color(none, 2), 0u);
    EXPECT_EQ(oc_convert_to_glyphcast_color(none, 1), 0u);
    const LogLine message{LOG_ERR, "libzanthe: Format not supported by glyphcast: -1\n"};
    EXPECT_EQ(zt::log_lines(), (std::vector<LogLine>{message, message}));
    glyphcast_destroy(none);
}

TEST_F(TextTest, RenderTextUsesGlyphAndBackgroundColours) {
    const uint32_t *palette = nullptr;
    palette_get_default_argb(&palette, nullptr);
    glyphcast_context *context = glyphcast_init(GLYPHCAST_FORMAT_PAL4, 16, 0, palette);
    char **lines = nullptr;
    int32_t count = 0;
    ASSERT_EQ(glyphcast_split_into_lines(&lines, &count, "Hg"), 0);
    glyphcast_shape *shape = glyphcast_create_shape(context, lines, count, 40);
    ASSERT_NE(shape, nullptr);
    // PAL4 packs two pixels into a byte, so the row length is rounded up: a width of 41 gives 42 /
    // 2 = 21 bytes.
    const uint32_t pitch = static_cast<uint32_t>(shape->text_width + 1) / 2;
    // The fill 0xee puts index 14 in both halves of each byte. That is neither red (2) nor white
    // (0), so a pixel the renderer skipped shows up as a shortfall in the final sum.
    std::vector<uint8_t> buffer(pitch * shape->text_height, 0xee);

    overlay_text_desc desc = make_text("Hg", 40);  // red glyphs on a white box
    // The lines were already laid out in the shape, so the string argument has no say here; the
    // call below shows that a null shape fails even with a proper string.
    ASSERT_EQ(oc_render_text(buffer.data(), &desc, context, nullptr, "unused", shape), 0);
    size_t red = 0, white = 0;
    for (uint32_t y = 0; y < static_cast<uint32_t>(shape->text_height); ++y) {
        for (uint32_t x = 0; x < static_cast<uint32_t>(shape->text_width); ++x) {
            const uint8_t index = pal4_pixel(buffer, pitch, x, y);
            red += index == 2;
            white += index == 0;
        }
    }
    EXPECT_GT(red, 0u);
    EXPECT_GT(white, red);
    // Red and white together must cover the whole box, which proves that the background is painted
    // as well and no third colour appears.
    EXPECT_EQ(red + white, static_cast<size_t>(shape->text_width * shape->text_height));

    EXPECT_EQ(oc_render_text(buffer.data(), &desc, context, nullptr, "Hg", nullptr), -1);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{{LOG_ERR, "libzanthe: Failed to render overlay\n"}}));
    glyphcast_free_shape(shape);
    // The split hands over an array of separately allocated lines, so each line is freed before
    // the array that holds the pointers.
    for (int32_t i = 0; i < count; ++i) {
        free(lines[i]);
    }
    free(lines);
    glyphcast_destroy(context);
}

TEST(TextElements, OnlyUsedAndVisibleItemsAreFilled) {
    static overlay_composed_text items[MAX_NBR_COMPOSED_OVERLAYS] = {};
    uint8_t used[MAX_NBR_COMPOSED_OVERLAYS] = {};
    uint8_t visible[MAX_NBR_COMPOSED_OVERLAYS] = {};
    // Every position value differs from the others, so a swap of coordinates and anchors would be
    // noticed.
    items[4].position = {0.25f, 0.75f, 0.5f, 1.0f, 2, 0, {7, 7}};
    std::strcpy(items[4].text, "four");
    items[4].font_size = 50;
    items[4].colors[0] = 2;
    items[4].colors[1] = 0;
    items[4].colors[2] = 3;
    used[4] = 0xff;  // only bit 0 counts
    visible[4] = 1;
    used[5] = 1;     // used, hidden
    visible[6] = 1;  // visible, free
    used[7] = 2;     // bit 0 clear
    visible[7] = 1;

    glyphcast_element elements[MAX_NBR_COMPOSED_OVERLAYS];
    // The pattern marks slots the conversion must leave alone. Filling the reference element with
    // the same bytes makes padding equal too, which the memcmp below depends on.
    std::memset(elements, 0xab, sizeof elements);
    glyphcast_element untouched;
    std::memset(&untouched, 0xab, sizeof untouched);
    EXPECT_EQ(oc_convert_to_glyphcast_composed_text(elements, items, used, visible), elements);

    EXPECT_EQ(elements[4].x, 0.25f);
    EXPECT_EQ(elements[4].y, 0.75f);
    EXPECT_EQ(elements[4].anchor_x, 0.5f);
    EXPECT_EQ(elements[4].anchor_y, 1.0f);
    // Compares addresses, not characters: the element points into the item's own text, so the
    // items must outlive the elements.
    EXPECT_EQ(elements[4].text, items[4].text);
    EXPECT_EQ(elements[4].font_size, 50);
    EXPECT_EQ(elements[4].text_color, kArgbRed);
    EXPECT_EQ(elements[4].outline_color, kArgbBlack);
    EXPECT_EQ(elements[4].background_color, 0u);
    for (int i = 0; i < MAX_NBR_COMPOSED_OVERLAYS; ++i) {
        if (i != 4) {
            EXPECT_EQ(std::memcmp(&elements[i], &untouched, sizeof untouched), 0)
                << "element " << i;
        }
    }
}

// A canvas with a driver overlay of 640 x 360 ARGB pixels.
class CanvasTest : public TextTest {
  protected:
    // Builds a real driver overlay so that rendering has buffers to fetch and submit. The format
    // is not set here; creation must have filled in 7, which the last assertion confirms. The log
    // is cleared at the end so that tests see just their own messages.
    void SetUp() override {
        TextTest::SetUp();
        entry_ = std::make_unique<overlay_entry>();
        entry_->type = OVERLAY_TYPE_COMPOSED;
        entry_->stream = 0;
        entry_->desc.width = kWidth;
        entry_->desc.height = kHeight;
        entry_->desc.buffer_count = 3;
        ASSERT_GE(oc_overlay_create(entry_.get(), oc_get_fd(0)), 0);
        ASSERT_GT(entry_->kernel_id, 0);
        ASSERT_EQ(entry_->desc.format, 7u);
        zt::log_clear();
    }
    // Undoes the setup in reverse: the overlay goes first, while whatever the base fixture
    // provides is still in place.
    void TearDown() override {
        oc_overlay_destroy(entry_.get(), oc_get_fd(0));
        TextTest::TearDown();
    }

    // Writes straight into slot i of the payload, including its two flags, so a test can build
    // combinations such as visible but unused. Anchors stay zero, so x and y place the text's
    // corner.
    void add_item(int i, float x, float y, uint8_t used, uint8_t visible) {
        overlay_composed_text &item = entry_->payload.composed.items[i];
        item.position.x = x;
        item.position.y = y;
        std::strcpy(item.text, "WWW");
        item.font_size = 48;
        item.colors[0] = 1;  // white glyphs, nothing else
        item.colors[1] = 3;
        item.colors[2] = 3;
        entry_->payload.composed.item_used[i] = used;
        entry_->payload.composed.item_visible[i] = visible;
    }

    // Reads back what the driver holds, not what the renderer was given. The pitch check matters
    // because callers index pixels as y * kWidth + x, which holds only without row padding. EXPECT
    // is used because ASSERT cannot return from a function with a result.
    std::vector<uint32_t> displayed() {
        camsim_overlay_info info{};
        EXPECT_EQ(camsim_overlay_get(static_cast<uint32_t>(entry_->kernel_id), &info), 0);
        EXPECT_EQ(info.pitch, kWidth * 4);
        std::vector<uint32_t> pixels(kWidth * kHeight);
        camsim_overlay_read(static_cast<uint32_t>(entry_->kernel_id), -1, 0, pixels.data(),
                            kWidth * kHeight * 4);
        return pixels;
    }
    // White pixels in the quarter (qx, qy) of the canvas.
    static size_t white_in_quarter(const std::vector<uint32_t> &pixels, int qx, int qy) {
        size_t count = 0;
        // Multiplying before halving gives exact bounds: for qy = 1 the rows run from 180 up to,
        // but not including, 360.
        for (uint32_t y = qy * kHeight / 2; y < (qy + 1) * kHeight / 2; ++y) {
            for (uint32_t x = qx * kWidth / 2; x < (qx + 1) * kWidth / 2; ++x) {
                count += pixels[y * kWidth + x] == kArgbWhite;
            }
        }
        return count;
    }
    // Requires the whole pixel to be 0, so colour left under a zero alpha counts as a failure too.
    static bool all_transparent(const std::vector<uint32_t> &pixels) {
        for (uint32_t p : pixels) {
            if (p != 0) {
                return false;
            }
        }
        return true;
    }

    static constexpr uint32_t kWidth = 640, kHeight = 360;
    std::unique_ptr<overlay_entry> entry_;
};

TEST_F(CanvasTest, DrawsOnlyItemsBothUsedAndVisible) {
    // One item per quarter makes each flag combination visible on its own: 0.1 starts at column 64
    // and row 36, 0.6 at column 384 and row 216, past the midpoints 320 and 180.
    add_item(0, 0.1f, 0.1f, 1, 1);
    add_item(1, 0.6f, 0.1f, 1, 0);
    add_item(2, 0.1f, 0.6f, 0, 1);
    add_item(31, 0.6f, 0.6f, 1, 1);
    ASSERT_EQ(oc_render_composed_text(entry_.get(), nullptr), 0);
    const std::vector<uint32_t> pixels = displayed();
    EXPECT_GT(white_in_quarter(pixels, 0, 0), 0u);
    EXPECT_EQ(white_in_quarter(pixels, 1, 0), 0u);
    EXPECT_EQ(white_in_quarter(pixels, 0, 1), 0u);
    EXPECT_GT(white_in_quarter(pixels, 1, 1), 0u);
    EXPECT_TRUE(zt::log_lines().empty());
}

TEST_F(CanvasTest, WithoutDrawableItemsTheCanvasIsSubmittedTransparent) {
    // Dirty every buffer of the ring first, so a missing clear would show.
    add_item(0, 0.0f, 0.0f, 1, 1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(oc_render_composed_text(entry_.get(), nullptr), 0);
    }
    ASSERT_FALSE(all_transparent(displayed()));
    // The item stays used and loses just its visibility, which is enough to leave nothing to draw.
    entry_->payload.composed.item_visible[0] = 0;
    camsim_overlay_info before{};
    camsim_overlay_get(static_cast<uint32_t>(entry_->kernel_id), &before);
    ASSERT_EQ(oc_render_composed_text(entry_.get(), nullptr), 0);
    camsim_overlay_info after{};
    camsim_overlay_get(static_cast<uint32_t>(entry_->kernel_id), &after);
    // Submission must happen even for an empty canvas, otherwise the old text would stay on
    // screen.
    EXPECT_EQ(after.submit_count, before.submit_count + 1);
    EXPECT_TRUE(all_transparent(displayed()));
}

TEST_F(CanvasTest, WithoutRenderContextTheClearedBufferIsStillSubmitted) {
    add_item(0, 0.0f, 0.0f, 1, 1);
    // Three passes match the buffer count, so whichever buffer comes next holds old glyphs and
    // must be cleared to pass.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(oc_render_composed_text(entry_.get(), nullptr), 0);
    }
    render_context_unavailable = true;
    ASSERT_EQ(oc_render_composed_text(entry_.get(), nullptr), 0);
    EXPECT_TRUE(all_transparent(displayed()));
    EXPECT_TRUE(zt::log_lines().empty());
}

TEST_F(CanvasTest, ScaleFollowsTheStreamsShorterSide) {
    add_item(0, 0.0f, 0.0f, 1, 1);
    overlay_stream_context full_hd{};
    full_hd.width = 1920;
    full_hd.height = 1080;
    overlay_stream_context hd{};
    hd.width = 1280;
    hd.height = 720;
    overlay_stream_context portrait{};
    portrait.width = 720;
    portrait.height = 1280;
    ASSERT_EQ(oc_render_composed_text(entry_.get(), nullptr), 0);
    ASSERT_EQ(oc_render_composed_text(entry_.get(), &full_hd), 0);
    ASSERT_EQ(oc_render_composed_text(entry_.get(), &hd), 0);
    ASSERT_EQ(oc_render_composed_text(entry_.get(), &portrait), 0);
    // One scale is recorded per render. No stream gives 0; otherwise it is the shorter side over
    // 1080, so 1920 x 1080 gives 1 and both 1280 x 720 and 720 x 1280 give 720 / 1080 = 0.6666667.
    EXPECT_EQ(canvas_scales, (std::vector<float>{0.0f, 1.0f, 0.6666667f, 0.6666667f}));
}

TEST_F(CanvasTest, RefusedAndTolerated) {
    EXPECT_EQ(oc_render_composed_text(nullptr, nullptr), -1);
    overlay_entry no_overlay = *entry_;
    no_overlay.kernel_id = 0;
    EXPECT_EQ(oc_render_composed_text(&no_overlay, nullptr), -1);
    // Two calls were refused but one message is expected: a null entry is rejected silently, a
    // zero kernel id is logged.
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{
                  {LOG_ERR, "libzanthe: oc_render_composed_text: Invalid kernel id\n"}}));
    zt::log_clear();

    // Another format is only reported; a full 512-byte text is drawn.
    add_item(0, 0.1f, 0.1f, 1, 1);
    char *full = entry_->payload.composed.items[0].text;
    for (int i = 0; i < OVERLAY_TEXT_SIZE; ++i) {
        // Each line is 15 letters and a newline, and index 511 is a newline as well, so the reader
        // must stop at the array's size, not at a zero byte.
        full[i] = (i % 16 == 15) ? '\n' : 'W';  // 32 lines, no terminator
    }
    entry_->payload.composed.items[0].font_size = 16;
    entry_->desc.format = 3;
    EXPECT_EQ(oc_render_composed_text(entry_.get(), nullptr), 0);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{
                  {LOG_ERR, "libzanthe: Invalid format for composed overlay, must be argb32\n"}}));
    EXPECT_GT(white_in_quarter(displayed(), 0, 0), 0u);

    // A description claiming more pixels than the buffer holds is not drawn past it.
    entry_->desc.format = 7;
    // At 640 pixels of 4 bytes, this height claims 256,000,000 bytes against the 921,600 of the
    // real overlay. The call must still succeed.
    entry_->desc.height = 100000;
    EXPECT_EQ(oc_render_composed_text(entry_.get(), nullptr), 0);
    entry_->desc.height = kHeight;

    // Driver failures: no buffer, or a refused submission.
    camsim_fail_next(CAMSIM_REQ_GET_BUFFER, 1, EIO);
    zt::log_clear();
    EXPECT_EQ(oc_render_composed_text(entry_.get(), nullptr), -1);
    EXPECT_EQ(zt::log_lines().back(),
              (LogLine{LOG_ERR, "libzanthe: Could not get overlay buffer\n"}));
    camsim_fail_next(CAMSIM_REQ_SUBMIT, 1, EIO);
    zt::log_clear();
    EXPECT_EQ(oc_render_composed_text(entry_.get(), nullptr), -1);
    EXPECT_EQ(zt::log_lines().back(),
              (LogLine{LOG_ERR, "libzanthe: Error when submitting overlay buffer\n"}));
}

}  // namespace
}  // namespace text_test
