// Small owners and helpers shared by the text renderer tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "glyphcast.h"

namespace gc_test {

// The camera's default 16-colour palette.
inline const uint32_t kPalette[16] = {
    0xffffffff, 0xff000000, 0xffff0000, 0xff494949, 0x49000000, 0x00000000, 0xb6b6b6b6, 0x6d6d6d6d,
    0x24242424, 0xb6000000, 0xb6b60000, 0x49490000, 0xffb6b6b6, 0xffffb6b6, 0xffff4949, 0xff000000};
// Indexes into kPalette, not colours. Entry 5 is 0x00000000, and its zero alpha is what makes
// kClear transparent.
enum : uint32_t { kWhite = 0, kBlack = 1, kRed = 2, kClear = 5 };

struct ContextDeleter {
    void operator()(glyphcast_context *context) const { glyphcast_destroy(context); }
};
using Context = std::unique_ptr<glyphcast_context, ContextDeleter>;

struct ShapeDeleter {
    void operator()(glyphcast_shape *shape) const { glyphcast_free_shape(shape); }
};
using Shape = std::unique_ptr<glyphcast_shape, ShapeDeleter>;

// A refused init gives an empty Context, so callers can test it like a pointer.
inline Context make_context(int32_t format) {
    return Context(glyphcast_init(format, 16, 0, kPalette));
}

inline Shape make_shape(glyphcast_context *context, const std::string &text, int32_t size) {
    char **lines = nullptr;
    int32_t count = 0;
    // EXPECT, not ASSERT, because ASSERT can only return from a void function.
    EXPECT_EQ(glyphcast_split_into_lines(&lines, &count, text.c_str()), 0);
    Shape shape(glyphcast_create_shape(context, lines, count, size));
    // Each line and the array itself are separate malloc blocks owned by the caller. They are
    // released even when no shape was made, and the returned shape is used after they are gone.
    for (int32_t i = 0; i < count; ++i) {
        std::free(lines[i]);
    }
    std::free(lines);
    return shape;
}

// Bytes a drawing of `shape` fills in `format`.
inline size_t drawing_bytes(const glyphcast_shape &shape, int32_t format) {
    switch (format) {
        case GLYPHCAST_FORMAT_ARGB32:
            return size_t(shape.area_width) * size_t(shape.area_height) * 4;
        case GLYPHCAST_FORMAT_PAL8:
            return size_t(shape.text_width) * size_t(shape.text_height);
        default:
            // Two pixels share a byte and every row starts on a new one, so the rounding comes
            // before the multiplication: 5 pixels by 2 rows take 3 * 2 = 6 bytes.
            return size_t(shape.text_width + 1) / 2 * size_t(shape.text_height);
    }
}

constexpr uint8_t kGuardByte = 0xA5;
constexpr size_t kGuardBytes = 64;

// Draws into a buffer of exactly the drawing's size followed by guard bytes
// (pre-filled with `fill`), checks the guard and returns the drawing.
inline std::vector<uint8_t> draw(glyphcast_context *context, const glyphcast_shape &shape,
                                 uint32_t text, uint32_t background, uint32_t outline,
                                 uint8_t fill = 0x5A) {
    // The format is the context's, so one shape can be drawn through contexts of different
    // formats.
    const size_t bytes = drawing_bytes(shape, glyphcast_get_format(context));
    std::vector<uint8_t> buffer(bytes + kGuardBytes, kGuardByte);
    // A pixel the renderer skips keeps `fill`, which makes the gap visible in comparisons.
    std::fill(buffer.begin(), buffer.begin() + long(bytes), fill);
    EXPECT_EQ(glyphcast_render(context, buffer.data(), text, background, outline, &shape), 0);
    for (size_t i = bytes; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], kGuardByte) << "written past the drawing at byte " << i;
    }
    // Without the guard, two drawings compare as whole vectors, sizes included.
    buffer.resize(bytes);
    return buffer;
}

}  // namespace gc_test
