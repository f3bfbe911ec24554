/*
 * Draws placed glyphs into 8-bit coverage planes and turns those planes into pixels.
 * Coverage::draw must come first: it clears the previous drawing and stamps glyph bitmaps into
 * text_ and, when outlined, band_. Colours enter only when to_argb, over_canvas or to_indexes
 * reads the planes. Both planes share stride_ and the row range ink_top_ to ink_bottom_, which
 * stamp widens, clear uses to wipe less and to_indexes uses to skip blank rows. The ARGB paths
 * blend in premultiplied form and give back straight ARGB.
 */
#include "raster.hpp"

#include "simd.hpp"

#include <algorithm>
#include <cstring>

namespace glyphcast {
namespace {

// Divides a product of two bytes by 255, rounded to nearest, without a division: 255 * 255 gives
// exactly 255 and 100 * 128 gives 50.
inline uint32_t div255(uint32_t value) {
    return (value + 128 + ((value + 128) >> 8)) >> 8;
}

struct Premultiplied {
    uint32_t a, r, g, b;
};

inline Premultiplied premultiply(uint32_t argb) {
    const uint32_t a = argb >> 24;
    return {a, div255(((argb >> 16) & 0xFF) * a), div255(((argb >> 8) & 0xFF) * a),
            div255((argb & 0xFF) * a)};
}

// source, scaled by cover, over destination.
inline Premultiplied over(Premultiplied source, uint32_t cover, Premultiplied destination) {
    const Premultiplied s{div255(source.a * cover), div255(source.r * cover),
                          div255(source.g * cover), div255(source.b * cover)};
    // s.a is at most 255, so this cannot wrap. Opaque white at cover 128 over opaque black gives
    // s.a 128 and keep 127, hence alpha 255 and channels of 128: 0xFF808080.
    const uint32_t keep = 255 - s.a;
    return {s.a + div255(destination.a * keep), s.r + div255(destination.r * keep),
            s.g + div255(destination.g * keep), s.b + div255(destination.b * keep)};
}

inline uint32_t unpremultiply(Premultiplied c) {
    // Without alpha there is no colour to recover, and the division below would be by zero.
    if (c.a == 0) {
        return 0;
    }
    const auto channel = [&](uint32_t value) {
        // Adding half the alpha rounds to nearest: value 64 at alpha 128 gives 128. The cap keeps
        // a channel from spilling into its neighbour's bits.
        return std::min<uint32_t>(255, (value * 255 + c.a / 2) / c.a);
    };
    return (std::min<uint32_t>(c.a, 255) << 24) | (channel(c.r) << 16) | (channel(c.g) << 8) |
           channel(c.b);
}

}  // namespace

// Stacks the layers bottom up, each scaled by its own cover. The result passes through
// premultiplied form, so a fully transparent background with no cover comes out as 0 whatever its
// colour bits were.
uint32_t blend_layers(uint32_t background, uint32_t outline, uint32_t text, uint8_t outline_cover,
                      uint8_t text_cover) {
    Premultiplied c = premultiply(background);
    if (outline_cover != 0) {
        c = over(premultiply(outline), outline_cover, c);
    }
    if (text_cover != 0) {
        c = over(premultiply(text), text_cover, c);
    }
    return unpremultiply(c);
}

uint32_t blend_over(uint32_t source, uint32_t destination) {
    // The two shortcuts also keep the pixels exact, as a trip through premultiplied form can round
    // the colours of a translucent destination.
    if ((source >> 24) == 255) {
        return source;
    }
    if ((source >> 24) == 0) {
        return destination;
    }
    return unpremultiply(over(premultiply(source), 255, premultiply(destination)));
}

void Coverage::clear(int32_t width, int32_t height, bool with_outline) {
    // Rounded up to 16 plus 16 spare bytes, so width 20 gives 48. A 16-byte store starting at the
    // last column, 19, ends at byte 34, still inside its own row.
    const size_t stride = (size_t(width) + 15) / 16 * 16 + 16;
    if (width != width_ || height != height_ || stride != stride_ ||
        with_outline != with_outline_ || text_.size() != stride * size_t(height)) {
        width_ = width;
        height_ = height;
        stride_ = stride;
        with_outline_ = with_outline;
        text_.assign(stride * size_t(height), 0);
        band_.assign(with_outline ? stride * size_t(height) : 0, 0);
    } else if (ink_bottom_ > ink_top_) {
        // With unchanged geometry only the rows stamped since the last clear can hold anything but
        // zeros, so wiping those is enough.
        const size_t from = size_t(ink_top_) * stride;
        const size_t bytes = size_t(ink_bottom_ - ink_top_) * stride;
        std::memset(text_.data() + from, 0, bytes);
        if (with_outline) {
            std::memset(band_.data() + from, 0, bytes);
        }
    }
    // An empty range, top below bottom, which the min and max in stamp then widen. Left like this,
    // it marks every row as blank.
    ink_top_ = height;
    ink_bottom_ = 0;
}

// Max-combines a glyph bitmap into a plane, clipped to the block.
void Coverage::stamp(std::vector<uint8_t> &plane, const GlyphBitmap &glyph, int64_t origin_x,
                     int64_t origin_y) {
    if (glyph.width <= 0 || glyph.rows <= 0) {
        return;
    }
    const int64_t left = origin_x + glyph.left;
    // glyph.top counts upwards from the baseline while rows count downwards, hence the
    // subtraction.
    const int64_t top = origin_y - glyph.top;
    const int64_t x0 = std::max<int64_t>(left, 0);
    const int64_t y0 = std::max<int64_t>(top, 0);
    const int64_t x1 = std::min<int64_t>(left + glyph.width, width_);
    const int64_t y1 = std::min<int64_t>(top + glyph.rows, height_);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    // Both planes widen the same range, so it covers the outline's rows as well as the glyph's.
    ink_top_ = std::min(ink_top_, int32_t(y0));
    ink_bottom_ = std::max(ink_bottom_, int32_t(y1));
    // Whole vectors run up to 15 bytes past the clipped span: past the
    // glyph's width the source holds zeros (no change), past the block's
    // width the plane's spare bytes take them.
    const size_t span = size_t(x1 - x0);
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t *dst = plane.data() + size_t(y) * stride_ + size_t(x0);
        const uint8_t *src =
            glyph.pixels.data() + size_t(y - top) * size_t(glyph.stride) + size_t(x0 - left);
        for (size_t i = 0; i < span; i += 16) {
            // Taking the maximum keeps overlapping glyphs from adding up: covers 200 and 100 leave
            // 200, in either order.
            simd::store(dst + i, simd::max(simd::load(dst + i), simd::load(src + i)));
        }
    }
}

void Coverage::draw(GlyphCache &cache, const PlacedGlyph *glyphs, size_t count, int32_t font_size,
                    int32_t outline, int32_t width, int32_t height) {
    // The outline width decides whether band_ exists for this drawing; with 0 it is empty and must
    // not be read.
    clear(width, height, outline > 0);
    for (size_t i = 0; i < count; ++i) {
        const PlacedGlyph &placed = glyphs[i];
        if (with_outline_) {
            stamp(band_, cache.glyph(placed.index, font_size, outline, placed.font), placed.x,
                  placed.baseline);
        }
        stamp(text_, cache.glyph(placed.index, font_size, 0, placed.font), placed.x,
              placed.baseline);
    }
}

void Coverage::to_argb(uint32_t *out, uint32_t text, uint32_t background, uint32_t outline) const {
    for (size_t row = 0; row < size_t(height_); ++row) {
        uint32_t *line = out + row * size_t(width_);
        for (size_t x = 0; x < size_t(width_); ++x) {
            const size_t i = row * stride_ + x;
            const uint8_t t = text_[i];
            const uint8_t o = with_outline_ ? band_[i] : 0;
            // Uncovered pixels take the background word as given, which saves the blend and
            // preserves colour bits that blending would round or drop.
            line[x] = (t | o) == 0 ? background : blend_layers(background, outline, text, o, t);
        }
    }
}

void Coverage::over_canvas(uint32_t *canvas, int32_t canvas_width, int32_t canvas_height, int64_t x,
                           int64_t y, uint32_t text, uint32_t background, uint32_t outline) const {
    // The block may start at negative positions or hang over the far edges. A block 50 wide at x =
    // -10 fills canvas columns 0..39 from its own columns 10..49; one wholly outside leaves the
    // loops empty.
    const int64_t x0 = std::max<int64_t>(x, 0);
    const int64_t y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(x + width_, canvas_width);
    const int64_t y1 = std::min<int64_t>(y + height_, canvas_height);
    for (int64_t row = y0; row < y1; ++row) {
        uint32_t *dst = canvas + size_t(row) * size_t(canvas_width);
        const size_t source_row = size_t(row - y) * stride_;
        for (int64_t column = x0; column < x1; ++column) {
            const size_t i = source_row + size_t(column - x);
            const uint8_t t = text_[i];
            const uint8_t o = with_outline_ ? band_[i] : 0;
            const uint32_t colour =
                (t | o) == 0 ? background : blend_layers(background, outline, text, o, t);
            // The block's own layers are merged first and the result is then blended over the
            // canvas, so a transparent background leaves the canvas pixel as it was.
            dst[column] = blend_over(colour, dst[column]);
        }
    }
}

void Coverage::to_indexes(uint8_t *out, int bits, const PaletteChoice &choice) const {
    // Both conditions count: the plane has to exist, and the chosen outline entry has to be
    // visible.
    const bool band = with_outline_ && choice.with_outline;
    const uint8_t text = choice.text_index;
    const uint8_t outline = band ? choice.outline_index : choice.background_index;
    const uint8_t background = choice.background_index;
    // The layer covering at least half of a pixel gives its index, the glyph
    // before the outline before the background.
    const auto index_at = [&](size_t i) -> uint8_t {
        if (text_[i] >= 128)
            return text;
        if (band && band_[i] >= 128)
            return outline;
        return background;
    };
    // Sixteen pixels at once by the same order of precedence as index_at. The two must agree,
    // since index_at finishes the columns left over at the end of a row.
    const auto indexes16 = [&](size_t i) {
        const simd::u8x16 inner =
            band ? simd::select(simd::half_or_more(simd::load(band_.data() + i)),
                                simd::splat(outline), simd::splat(background))
                 : simd::splat(background);
        return simd::select(simd::half_or_more(simd::load(text_.data() + i)), simd::splat(text),
                            inner);
    };
    const size_t width = size_t(width_);
    const size_t pitch = bits == 8 ? width : (width + 1) / 2;
    // For four bits the index is doubled into both nibbles: background 3 gives 0x33.
    const uint8_t fill = bits == 8 ? background : uint8_t((background << 4) | background);
    for (size_t row = 0; row < size_t(height_); ++row) {
        const size_t base = row * stride_;
        uint8_t *line = out + row * pitch;
        // Rows without ink are filled directly; neither plane is read for them.
        if (int32_t(row) < ink_top_ || int32_t(row) >= ink_bottom_) {
            std::memset(line, fill, pitch);
            continue;
        }
        size_t x = 0;
        if (bits == 8) {
            for (; x + 16 <= width; x += 16) {
                simd::store(line + x, indexes16(base + x));
            }
            for (; x < width; ++x) {
                line[x] = index_at(base + x);
            }
            continue;
        }
        // Sixteen indexes become eight bytes. At width 21 this fills bytes 0..7, the pair loop
        // bytes 8 and 9, and the last pixel goes into the high nibble of byte 10.
        for (; x + 16 <= width; x += 16) {
            simd::pack_nibbles(line + x / 2, indexes16(base + x));
        }
        for (; x + 2 <= width; x += 2) {
            line[x / 2] = uint8_t((index_at(base + x) << 4) | index_at(base + x + 1));
        }
        if (x < width) {
            // Odd width: the last byte's right half lies outside the block.
            line[x / 2] = uint8_t((index_at(base + x) << 4) | background);
        }
    }
}

}  // namespace glyphcast
