// The C interface of libglyphcast (see glyphcast.h).
#include "glyphcast.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "glyph_cache.hpp"
#include "layout.hpp"
#include "raster.hpp"

// The C linkage keeps the names unmangled for C callers, and the visibility attribute exports them
// even when the library is built with hidden symbols by default.
#define GLYPHCAST_EXPORT extern "C" __attribute__((visibility("default")))

using glyphcast::Coverage;
using glyphcast::GlyphCache;
using glyphcast::Layout;
using glyphcast::PlacedGlyph;

// What a caller asks about in one comparison. The scale is held as its bit pattern so that the
// defaulted equality is exact: 0.0 and -0.0 differ, while a NaN equals the same NaN, which a float
// member would decide the other way round.
struct Style {
    int32_t font_size;
    uint32_t colors[3];
    int32_t stream_height;
    uint32_t scale_bits;
    bool operator==(const Style &) const = default;
};

// The state behind one context. The cache, the coverage planes and scratch_layout are reused from
// drawing to drawing, so each drawing overwrites what the previous one left in the planes.
struct glyphcast_context {
    int32_t format = 0;
    int32_t first_index = 0;
    // Entry 0 belongs to palette index first_index, not to index 0. Empty is possible only for
    // ARGB32.
    std::vector<uint32_t> palette;
    GlyphCache cache;
    Coverage coverage;
    Layout scratch_layout;  // canvas elements
    // The style the caller last asked about, and the one the last successful
    // drawing was made for (the asked style becomes it when drawn).
    bool has_asked_style = false;
    // Meaningful only while has_asked_style is set; a successful glyphcast_render moves it to
    // drawn_style and clears the flag.
    Style asked_style{};
    bool has_drawn_style = false;
    Style drawn_style{};
};

namespace {

constexpr uint32_t kShapeMagic = 0x47435348;  // marks shapes this library made

// A shape: the public values first, then the placed glyphs in the same block.
struct Shape {
    // Must stay the first member: glyphcast_create_shape hands out its address and as_shape casts
    // that address back to the whole Shape.
    glyphcast_shape sizes;
    uint32_t magic;
    int32_t font_size;
    int32_t outline;
    uint32_t glyph_count;
    // Points just behind this struct inside the same allocation, so a single free releases both
    // and the glyphs must not be freed on their own.
    PlacedGlyph *glyphs;
};

// Gets from the public pointer back to the whole block, or null for a null pointer or a wrong
// mark. The mark lies behind the public values, so the pointer has to refer to a full Shape, not
// to a copy of the four sizes.
Shape *as_shape(const glyphcast_shape *shape) {
    auto *own = reinterpret_cast<Shape *>(const_cast<glyphcast_shape *>(shape));
    return (own != nullptr && own->magic == kShapeMagic) ? own : nullptr;
}

// Both the sides and the area are limited: 8192 x 4096 is exactly kMaxPixels and passes, while
// 16384 x 16384 has permitted sides but too large an area.
bool block_fits(int32_t width, int32_t height) {
    return width > 0 && height > 0 && width <= glyphcast::kMaxSide &&
           height <= glyphcast::kMaxSide && int64_t{width} * height <= glyphcast::kMaxPixels;
}

// Palette index check and its colour; false for an index the palette (or
// the pixel format) cannot hold.
bool palette_colour(const glyphcast_context &context, uint32_t index, uint32_t &argb) {
    const uint32_t limit = context.format == GLYPHCAST_FORMAT_PAL4 ? 16 : 256;
    // With first_index 2 and four entries, index 5 reads entry 3, index 6 is refused because 6 - 2
    // reaches the size, and index 1 is refused before the unsigned subtraction could wrap.
    if (index >= limit || index < uint32_t(context.first_index) ||
        index - uint32_t(context.first_index) >= context.palette.size()) {
        return false;
    }
    argb = context.palette[index - uint32_t(context.first_index)];
    return true;
}

// Shared drawing step of glyphcast_render. The three colours are ARGB words for ARGB32 and palette
// indexes otherwise. All checks come before the drawing, so a -1 from them leaves the buffer
// untouched.
int32_t render(glyphcast_context &context, void *buffer, uint32_t text_color,
               uint32_t background_color, uint32_t outline_color, const Shape &shape) {
    const bool argb = context.format == GLYPHCAST_FORMAT_ARGB32;
    const int32_t width = argb ? shape.sizes.area_width : shape.sizes.text_width;
    const int32_t height = argb ? shape.sizes.area_height : shape.sizes.text_height;
    // The sizes sit in memory the caller can write to, so they are checked again here although the
    // layout already kept them within the limits.
    if (!block_fits(width, height) || shape.font_size < glyphcast::kMinFontSize ||
        shape.font_size > glyphcast::kMaxFontSize) {
        return -1;
    }
    glyphcast::PaletteChoice choice{};
    bool with_outline = false;
    if (argb) {
        with_outline = (outline_color >> 24) != 0;
    } else {
        // All three indexes must resolve, including the outline's when its entry turns out to be
        // transparent and no outline is drawn.
        if (!palette_colour(context, text_color, choice.text_argb) ||
            !palette_colour(context, background_color, choice.background_argb) ||
            !palette_colour(context, outline_color, choice.outline_argb)) {
            return -1;
        }
        with_outline = (choice.outline_argb >> 24) != 0;
        // The casts lose nothing, since palette_colour has refused indexes from 256 up, or from 16
        // up for PAL4, where an index must fit a nibble.
        choice.text_index = uint8_t(text_color);
        choice.background_index = uint8_t(background_color);
        choice.outline_index = uint8_t(outline_color);
        choice.with_outline = with_outline;
    }
    context.cache.trim();
    // Outline 0 skips the outline plane. The margin is part of the shape, so the block keeps its
    // size and the glyphs their places with or without an outline.
    context.coverage.draw(context.cache, shape.glyphs, shape.glyph_count, shape.font_size,
                          with_outline ? shape.outline : 0, width, height);
    if (argb) {
        context.coverage.to_argb(static_cast<uint32_t *>(buffer), text_color, background_color,
                                 outline_color);
    } else {
        context.coverage.to_indexes(static_cast<uint8_t *>(buffer),
                                    context.format == GLYPHCAST_FORMAT_PAL8 ? 8 : 4, choice);
    }
    return 0;
}

}  // namespace

GLYPHCAST_EXPORT glyphcast_context *glyphcast_init(int32_t format, int32_t palette_size,
                                                   int32_t first_index, const uint32_t *palette) {
    if (format < GLYPHCAST_FORMAT_ARGB32 || format > GLYPHCAST_FORMAT_PAL4) {
        return nullptr;
    }
    // The indexes must end within 0..255: first index 240 with 16 colours is accepted, 250 with 10
    // is not. Only ARGB32 may come without a palette, as its colours are not indexes.
    if (palette_size < 0 || palette_size > 256 || first_index < 0 ||
        first_index + palette_size > 256 || (palette_size > 0 && palette == nullptr) ||
        (format != GLYPHCAST_FORMAT_ARGB32 && palette_size == 0)) {
        return nullptr;
    }
    try {
        auto *context = new glyphcast_context;
        context->format = format;
        context->first_index = first_index;
        if (palette_size > 0) {
            context->palette.assign(palette, palette + palette_size);
        }
        // A context whose cache did not open is deleted here, so the caller never receives one
        // that cannot draw.
        if (!context->cache.open()) {
            delete context;
            return nullptr;
        }
        return context;
    } catch (...) {
        return nullptr;
    }
}

GLYPHCAST_EXPORT int32_t glyphcast_get_format(const glyphcast_context *context) {
    return context != nullptr ? context->format : -1;
}

GLYPHCAST_EXPORT void glyphcast_destroy(glyphcast_context *context) {
    delete context;
}

GLYPHCAST_EXPORT int32_t glyphcast_split_into_lines(char ***lines, int32_t *count,
                                                    const char *text) {
    if (lines == nullptr || count == nullptr) {
        return -1;
    }
    *lines = nullptr;
    *count = 0;
    if (text == nullptr) {
        return -1;
    }
    const size_t length = strnlen(text, glyphcast::kMaxTextBytes);
    // One piece more than there are newlines, so an empty text gives one empty line and "a\nb\n"
    // gives "a", "b" and an empty third line.
    int32_t pieces = 1;
    for (size_t i = 0; i < length; ++i) {
        pieces += text[i] == '\n';
    }
    // Zeroed, so entries not reached after a failed line allocation are null.
    char **array = static_cast<char **>(std::calloc(size_t(pieces), sizeof(char *)));
    if (array == nullptr) {
        return -1;
    }
    *lines = array;
    size_t start = 0;
    for (int32_t piece = 0; piece < pieces; ++piece) {
        size_t end = start;
        while (end < length && text[end] != '\n') {
            ++end;
        }
        char *line = static_cast<char *>(std::malloc(end - start + 1));
        if (line == nullptr) {
            // The array already belongs to the caller and *count covers exactly the lines stored
            // so far, which is what the caller needs to free them.
            return -1;
        }
        std::memcpy(line, text + start, end - start);
        line[end - start] = '\0';
        array[piece] = line;
        *count = piece + 1;
        // Steps over the newline. After the last piece this lies past the text, but the piece
        // count ends the loop before it is used.
        start = end + 1;
    }
    return 0;
}

GLYPHCAST_EXPORT glyphcast_shape *glyphcast_create_shape(glyphcast_context *context, char **lines,
                                                         int32_t count, int32_t font_size) {
    if (context == nullptr) {
        return nullptr;
    }
    // No exception may cross the C interface, so running out of memory during layout ends as a
    // null result.
    try {
        context->cache.trim();
        Layout layout;
        if (!glyphcast::lay_out(context->cache, lines, count, font_size, layout)) {
            return nullptr;
        }
        // Header and glyphs share one block, and the glyphs are copied out of the local layout.
        // The shape therefore holds no pointer into the context.
        const size_t bytes = sizeof(Shape) + layout.glyphs.size() * sizeof(PlacedGlyph);
        void *block = std::malloc(bytes);
        if (block == nullptr) {
            return nullptr;
        }
        auto *shape = new (block) Shape{};
        shape->sizes = {layout.width, layout.height, layout.width, layout.height};
        shape->magic = kShapeMagic;
        shape->font_size = layout.font_size;
        shape->outline = layout.outline;
        shape->glyph_count = uint32_t(layout.glyphs.size());
        shape->glyphs = reinterpret_cast<PlacedGlyph *>(static_cast<char *>(block) + sizeof(Shape));
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!layout.glyphs.empty()) {
            std::memcpy(static_cast<void *>(shape->glyphs), layout.glyphs.data(),
                        layout.glyphs.size() * sizeof(PlacedGlyph));
        }
        return &shape->sizes;
    } catch (...) {
        return nullptr;
    }
}

GLYPHCAST_EXPORT void glyphcast_free_shape(glyphcast_shape *shape) {
    Shape *own = as_shape(shape);
    if (own != nullptr) {
        own->magic = 0;
        std::free(own);
    }
}

GLYPHCAST_EXPORT int32_t glyphcast_render(glyphcast_context *context, void *buffer,
                                          uint32_t text_color, uint32_t background_color,
                                          uint32_t outline_color, const glyphcast_shape *shape) {
    const Shape *own = as_shape(shape);
    if (context == nullptr || buffer == nullptr || own == nullptr) {
        return -1;
    }
    try {
        const int32_t result =
            render(*context, buffer, text_color, background_color, outline_color, *own);
        // Only a successful drawing turns the asked style into the drawn one. Clearing the flag
        // means that a further drawing without a new question keeps the recorded style.
        if (result == 0 && context->has_asked_style) {
            context->drawn_style = context->asked_style;
            context->has_drawn_style = true;
            context->has_asked_style = false;
        }
        return result;
    } catch (...) {
        return -1;
    }
}

// Composes the elements in index order, so later ones lie over earlier ones. Elements that cannot
// be drawn are skipped without failing the call, and the style record used by the comparison is
// not touched here.
GLYPHCAST_EXPORT int32_t glyphcast_render_in_buffer(
    glyphcast_context *context, void *buffer, int32_t width, int32_t height, int32_t bits_per_pixel,
    const glyphcast_element *elements, const uint8_t *used, const uint8_t *visible, float scale) {
    if (context == nullptr || buffer == nullptr || elements == nullptr || used == nullptr ||
        visible == nullptr || bits_per_pixel != 32 || !block_fits(width, height) ||
        !std::isfinite(scale) || scale < 0.0f) {
        return -1;
    }
    const double factor = scale == 0.0f ? 1.0 : double(scale);
    int32_t drawn = 0;
    try {
        context->cache.trim();
        for (int32_t i = 0; i < GLYPHCAST_MAX_ELEMENTS; ++i) {
            // Only bit 0 counts: a flag byte of 2 means off. This test has to come before any look
            // at the element.
            if ((used[i] & 1) == 0 || (visible[i] & 1) == 0) {
                continue;  // unused elements may hold anything
            }
            const glyphcast_element &element = elements[i];
            if (element.text == nullptr || !std::isfinite(element.x) || !std::isfinite(element.y) ||
                !std::isfinite(element.anchor_x) || !std::isfinite(element.anchor_y)) {
                continue;
            }
            // Rounded to whole pixels: size 48 at scale 0.5 gives 24, and 15 gives 7.5 and so 8.
            // Size 1 at 0.25 gives 0 and the element is skipped.
            const double size = std::lround(double(element.font_size) * factor);
            if (size < glyphcast::kMinFontSize || size > glyphcast::kMaxFontSize) {
                continue;
            }
            char **lines = nullptr;
            int32_t count = 0;
            const bool split = glyphcast_split_into_lines(&lines, &count, element.text) == 0;
            bool laid_out = split && glyphcast::lay_out(context->cache, lines, count, int32_t(size),
                                                        context->scratch_layout);
            // Runs after a failed split too: count then holds just the lines that were allocated,
            // and free accepts a null array.
            for (int32_t line = 0; line < count; ++line) {
                std::free(lines[line]);
            }
            std::free(lines);
            if (!laid_out) {
                continue;
            }
            const Layout &layout = context->scratch_layout;
            const bool with_outline = (element.outline_color >> 24) != 0;
            context->coverage.draw(context->cache, layout.glyphs.data(), layout.glyphs.size(),
                                   layout.font_size, with_outline ? layout.outline : 0,
                                   layout.width, layout.height);
            // Floor of the value plus a half rounds the same way on both sides of zero, where a
            // plain cast would pull negative positions towards it. With x and anchor 0.5, a 300
            // pixel block on a 1920 canvas starts at 960 - 150 = 810.
            const double left = std::floor(double(element.x) * width -
                                           double(element.anchor_x) * layout.width + 0.5);
            const double top = std::floor(double(element.y) * height -
                                          double(element.anchor_y) * layout.height + 0.5);
            // Far outside the canvas: nothing to blend (and no overflow below).
            if (std::fabs(left) < 1e9 && std::fabs(top) < 1e9) {
                context->coverage.over_canvas(static_cast<uint32_t *>(buffer), width, height,
                                              int64_t(left), int64_t(top), element.text_color,
                                              element.background_color, element.outline_color);
            }
            // Counts elements laid out and rasterised, including those that end up wholly outside
            // the canvas.
            ++drawn;
        }
    } catch (...) {
        // Elements blended before the exception stay in the buffer.
        return -1;
    }
    return drawn;
}

GLYPHCAST_EXPORT int32_t glyphcast_compare_overlay_text_color_and_size(
    glyphcast_context *context, int32_t font_size, uint32_t color0, uint32_t color1,
    uint32_t color2, int32_t stream_height, float scale) {
    // Without a context the answer is "changed".
    if (context == nullptr) {
        return 1;
    }
    // Compared as the caller states them, not with the size the layout chose
    // (which depends on more than the height and the scale): a style asked
    // for and drawn is the same style at every later frame.
    Style style{font_size, {color0, color1, color2}, stream_height, 0};
    std::memcpy(&style.scale_bits, &scale, sizeof scale);
    // Recorded on every call, equal or not, and a later question replaces an earlier one. Asking A
    // gives 1; after a successful render A gives 0; asking B gives 1 and keeps doing so until a
    // render succeeds.
    context->asked_style = style;
    context->has_asked_style = true;
    return context->has_drawn_style && context->drawn_style == style ? 0 : 1;
}
