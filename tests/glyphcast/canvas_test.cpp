// Text renderer: canvases of elements drawn over a 32-bit buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "glyphcast_fixture.hpp"

using namespace gc_test;

namespace {

// Renders text elements into a 640x360 canvas of 32-bit pixels and checks the result through the
// pixels that changed. Each test fills an Elements set, marks entries as used and visible, and
// passes it to render(), which draws with a fresh context. Canvas then gives the bounding box of
// everything no longer green, and guard words behind the last row reveal writes past the end.
constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 360;
constexpr uint32_t kGreen = 0xff00ff00;
constexpr uint32_t kGuardWord = 0xdeadbeef;

// The vector holds 16 words more than the picture needs; the constructor turns them into guard
// words. at() does no range check, so callers must pass coordinates inside the canvas.
struct Canvas {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t(kWidth) * kHeight + 16, kGreen);
    Canvas() { std::fill(pixels.end() - 16, pixels.end(), kGuardWord); }
    uint32_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * kWidth + size_t(x)]; }
    void expect_guard() const {
        for (auto it = pixels.end() - 16; it != pixels.end(); ++it) {
            EXPECT_EQ(*it, kGuardWord) << "written past the canvas";
        }
    }
    // Bounding box of the pixels that are not the fill colour.
    struct Box {
        // Starts inside out so that the first changed pixel sets all four edges. On an untouched
        // canvas right stays -1, which the tests use as the sign that nothing was drawn. Edges are
        // inclusive: the width is right - left + 1.
        int32_t left = kWidth, top = kHeight, right = -1, bottom = -1;
    };
    Box changed() const {
        Box box;
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                if (at(x, y) != kGreen) {
                    box.left = std::min(box.left, x);
                    box.right = std::max(box.right, x);
                    box.top = std::min(box.top, y);
                    box.bottom = std::max(box.bottom, y);
                }
            }
        }
        return box;
    }
};

struct Elements {
    glyphcast_element element[GLYPHCAST_MAX_ELEMENTS];
    uint8_t used[GLYPHCAST_MAX_ELEMENTS] = {};
    uint8_t visible[GLYPHCAST_MAX_ELEMENTS] = {};
    // The 0xEE bytes also fill the text pointers, so following one from an element that should be
    // skipped would most likely crash.
    Elements() {
        // Elements that are not both used and visible must never be read.
        std::memset(element, 0xEE, sizeof element);
    }
    // Leaves the used and visible flags alone; a test must set both before the element is drawn.
    void set(int i, float x, float y, float ax, float ay, const char *text, int32_t size,
             uint32_t text_color, uint32_t outline, uint32_t background) {
        element[i] = {x, y, ax, ay, text, size, text_color, outline, background};
    }
};

// Returns the renderer's own result: the number of elements taken, or -1 when it refuses the
// arguments.
int32_t render(Canvas &canvas, const Elements &e, float scale) {
    Context context = make_context(GLYPHCAST_FORMAT_ARGB32);
    return glyphcast_render_in_buffer(context.get(), canvas.pixels.data(), kWidth, kHeight, 32,
                                      e.element, e.used, e.visible, scale);
}

TEST(GlyphcastCanvas, DrawsOnlyElementsBothUsedAndVisible) {
    Elements e;
    e.set(0, 0.25f, 0.5f, 0.5f, 0.5f, "A", 48, 0xffffffff, 0, 0xff000000);
    e.used[0] = e.visible[0] = 1;
    e.used[1] = 1;     // used, hidden
    e.visible[2] = 1;  // visible, unused
    // The value 2 is non-zero but has bit 0 clear, so a plain truth test in the renderer would
    // wrongly draw this element.
    e.used[3] = 2;     // only bit 0 counts
    e.visible[3] = 1;
    Canvas canvas;
    EXPECT_EQ(render(canvas, e, 0.0f), 1);
    const Canvas::Box box = canvas.changed();
    EXPECT_LT(box.right, kWidth / 2) << "only element 0, left half";
    EXPECT_EQ(canvas.at(kWidth / 4, box.top), 0xff000000u) << "opaque box";
    canvas.expect_guard();

    Elements none;
    Canvas untouched;
    EXPECT_EQ(render(untouched, none, 1.0f), 0);
    EXPECT_EQ(untouched.changed().right, -1);
}

TEST(GlyphcastCanvas, BlendsOverTheCanvas) {
    Elements e;
    e.set(0, 0.5f, 0.5f, 0.5f, 0.5f, "H", 96, 0xffffffff, 0, 0x80000000);
    e.used[0] = e.visible[0] = 1;
    Canvas canvas;
    ASSERT_EQ(render(canvas, e, 1.0f), 1);
    const Canvas::Box box = canvas.changed();
    // Must stop the test here if nothing was drawn: the box would still hold 640 and 360, and at()
    // would read past the vector.
    ASSERT_GE(box.right, 0);
    // Half-transparent black over green; full glyph pixels are white.
    EXPECT_EQ(canvas.at(box.left, box.top), 0xff007f00u);
    bool white = false;
    for (int32_t x = box.left; x <= box.right; ++x) {
        white = white || canvas.at(x, (box.top + box.bottom) / 2) == 0xffffffff;
    }
    EXPECT_TRUE(white);
    EXPECT_EQ(canvas.at(box.left - 1, box.top), kGreen);
}

TEST(GlyphcastCanvas, PositionAnchorAndScale) {
    // The block of an element at 48 px and scale 0.5 is the shape at 24 px,
    // centred on the canvas point by its anchor.
    Context context = make_context(GLYPHCAST_FORMAT_ARGB32);
    // The reference is made directly at 24 px, the size that 48 px at scale 0.5 comes to, so both
    // blocks must have equal dimensions. The opaque background makes the whole block count as
    // changed.
    Shape shape = make_shape(context.get(), "Camera 1", 24);
    ASSERT_TRUE(shape);
    Elements e;
    e.set(0, 0.5f, 0.5f, 0.5f, 0.5f, "Camera 1", 48, 0xffffffff, 0xff000000, 0xff202020);
    e.used[0] = e.visible[0] = 1;
    Canvas canvas;
    ASSERT_EQ(render(canvas, e, 0.5f), 1);
    const Canvas::Box box = canvas.changed();
    EXPECT_EQ(box.right - box.left + 1, shape->text_width);
    EXPECT_EQ(box.bottom - box.top + 1, shape->text_height);
    EXPECT_NEAR(box.left, kWidth / 2 - shape->text_width / 2, 1);
    EXPECT_NEAR(box.top, kHeight / 2 - shape->text_height / 2, 1);

    // Anchored at its bottom-right corner in the canvas's bottom-right corner.
    Elements corner;
    corner.set(5, 1.0f, 1.0f, 1.0f, 1.0f, "Camera 1", 24, 0xffffffff, 0, 0xff202020);
    corner.used[5] = corner.visible[5] = 1;
    Canvas second;
    // Scale 0 leaves the size as it is: the 24 px element is as wide as the 24 px shape.
    ASSERT_EQ(render(second, corner, 0.0f), 1);
    const Canvas::Box corner_box = second.changed();
    EXPECT_EQ(corner_box.right, kWidth - 1);
    EXPECT_EQ(corner_box.bottom, kHeight - 1);
    EXPECT_EQ(corner_box.left, kWidth - shape->text_width);
}

TEST(GlyphcastCanvas, ClipsAtTheEdgesAndRefusesBadArguments) {
    Elements e;
    // Begins at about x 627, y 353, so nearly all of both lines falls beyond the right and bottom
    // edges.
    e.set(0, 0.98f, 0.98f, 0.0f, 0.0f, "Camera 1\nCamera 2", 100, 0xffffffff, 0xff000000,
          0xff202020);
    // Lies at x 960, y -720, entirely off the canvas, yet it still counts towards the 3 returned
    // below.
    e.set(1, 1.5f, -2.0f, 0.0f, 0.0f, "outside", 48, 0xffffffff, 0, 0xff202020);
    // Starts at x -64, y -36, so only the part reaching past the top left corner shows.
    e.set(2, -0.1f, -0.1f, 0.0f, 0.0f, "top left", 48, 0xffffffff, 0, 0xff202020);
    for (int i = 0; i < 3; ++i) {
        e.used[i] = e.visible[i] = 1;
    }
    Canvas canvas;
    EXPECT_EQ(render(canvas, e, 1.0f), 3);
    canvas.expect_guard();
    EXPECT_NE(canvas.at(kWidth - 1, kHeight - 1), kGreen);
    EXPECT_NE(canvas.at(0, 0), kGreen);

    Context context = make_context(GLYPHCAST_FORMAT_ARGB32);
    // Called directly because render() always passes 32 bits and valid pointers. Each of the three
    // calls has just one bad argument: the depth, the buffer, then the context.
    EXPECT_EQ(glyphcast_render_in_buffer(context.get(), canvas.pixels.data(), kWidth, kHeight, 24,
                                         e.element, e.used, e.visible, 1.0f),
              -1);
    EXPECT_EQ(glyphcast_render_in_buffer(context.get(), nullptr, kWidth, kHeight, 32, e.element,
                                         e.used, e.visible, 1.0f),
              -1);
    EXPECT_EQ(glyphcast_render_in_buffer(nullptr, canvas.pixels.data(), kWidth, kHeight, 32,
                                         e.element, e.used, e.visible, 1.0f),
              -1);
}

}  // namespace
