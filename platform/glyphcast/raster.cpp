#include "raster.hpp"

#include <algorithm>
#include <cstring>

namespace glyphcast {
namespace {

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
    const uint32_t keep = 255 - s.a;
    return {s.a + div255(destination.a * keep), s.r + div255(destination.r * keep),
            s.g + div255(destination.g * keep), s.b + div255(destination.b * keep)};
}

inline uint32_t unpremultiply(Premultiplied c) {
    if (c.a == 0) {
        return 0;
    }
    const auto channel = [&](uint32_t value) {
        return std::min<uint32_t>(255, (value * 255 + c.a / 2) / c.a);
    };
    return (std::min<uint32_t>(c.a, 255) << 24) | (channel(c.r) << 16) | (channel(c.g) << 8) |
           channel(c.b);
}

inline uint32_t distance(Premultiplied x, Premultiplied y) {
    const auto d = [](uint32_t p, uint32_t q) {
        return (p > q ? p - q : q - p) * (p > q ? p - q : q - p);
    };
    return d(x.a, y.a) + d(x.r, y.r) + d(x.g, y.g) + d(x.b, y.b);
}

// Max-combines a glyph bitmap into a plane, clipped to it.
void stamp(std::vector<uint8_t> &plane, int32_t width, int32_t height, const GlyphBitmap &glyph,
           int64_t origin_x, int64_t origin_y) {
    if (glyph.width <= 0 || glyph.rows <= 0) {
        return;
    }
    const int64_t left = origin_x + glyph.left;
    const int64_t top = origin_y - glyph.top;
    const int64_t x0 = std::max<int64_t>(left, 0);
    const int64_t y0 = std::max<int64_t>(top, 0);
    const int64_t x1 = std::min<int64_t>(left + glyph.width, width);
    const int64_t y1 = std::min<int64_t>(top + glyph.rows, height);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    const size_t span = size_t(x1 - x0);
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t *dst = plane.data() + size_t(y) * size_t(width) + size_t(x0);
        const uint8_t *src =
            glyph.pixels.data() + size_t(y - top) * size_t(glyph.width) + size_t(x0 - left);
        for (size_t i = 0; i < span; ++i) {
            dst[i] = std::max(dst[i], src[i]);
        }
    }
}

inline bool all_zero16(const uint8_t *p) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return (a | b) == 0;
}

}  // namespace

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
    if ((source >> 24) == 255) {
        return source;
    }
    if ((source >> 24) == 0) {
        return destination;
    }
    return unpremultiply(over(premultiply(source), 255, premultiply(destination)));
}

void Coverage::draw(GlyphCache &cache, const PlacedGlyph *glyphs, size_t count, int32_t font_size,
                    int32_t outline, int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
    with_outline_ = outline > 0;
    const size_t pixels = size_t(width) * size_t(height);
    text_.assign(pixels, 0);
    if (with_outline_) {
        band_.assign(pixels, 0);
    }
    for (size_t i = 0; i < count; ++i) {
        const PlacedGlyph &placed = glyphs[i];
        if (with_outline_) {
            stamp(band_, width, height, cache.glyph(placed.index, font_size, outline), placed.x,
                  placed.baseline);
        }
        stamp(text_, width, height, cache.glyph(placed.index, font_size, 0), placed.x,
              placed.baseline);
    }
}

void Coverage::to_argb(uint32_t *out, uint32_t text, uint32_t background, uint32_t outline) const {
    const size_t pixels = size_t(width_) * size_t(height_);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t t = text_[i];
        const uint8_t o = with_outline_ ? band_[i] : 0;
        out[i] = (t | o) == 0 ? background : blend_layers(background, outline, text, o, t);
    }
}

void Coverage::over_canvas(uint32_t *canvas, int32_t canvas_width, int32_t canvas_height, int64_t x,
                           int64_t y, uint32_t text, uint32_t background, uint32_t outline) const {
    const int64_t x0 = std::max<int64_t>(x, 0);
    const int64_t y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(x + width_, canvas_width);
    const int64_t y1 = std::min<int64_t>(y + height_, canvas_height);
    for (int64_t row = y0; row < y1; ++row) {
        uint32_t *dst = canvas + size_t(row) * size_t(canvas_width);
        const size_t source_row = size_t(row - y) * size_t(width_);
        for (int64_t column = x0; column < x1; ++column) {
            const size_t i = source_row + size_t(column - x);
            const uint8_t t = text_[i];
            const uint8_t o = with_outline_ ? band_[i] : 0;
            const uint32_t colour =
                (t | o) == 0 ? background : blend_layers(background, outline, text, o, t);
            dst[column] = blend_over(colour, dst[column]);
        }
    }
}

void Coverage::build_lut(const PaletteChoice &choice) {
    const Premultiplied text = premultiply(choice.text_argb);
    const Premultiplied background = premultiply(choice.background_argb);
    const Premultiplied outline = premultiply(choice.outline_argb);
    for (uint32_t t = 0; t < 32; ++t) {
        for (uint32_t o = 0; o < 32; ++o) {
            const uint32_t text_cover = t * 255 / 31;
            const uint32_t band_cover = choice.with_outline ? o * 255 / 31 : 0;
            Premultiplied mixed = background;
            mixed = over(outline, band_cover, mixed);
            mixed = over(text, text_cover, mixed);
            // Nearest of the colours given; on a tie the glyph wins over the
            // outline and the outline over the background.
            uint8_t best = choice.text_index;
            uint32_t best_distance = distance(mixed, text);
            if (choice.with_outline && distance(mixed, outline) < best_distance) {
                best = choice.outline_index;
                best_distance = distance(mixed, outline);
            }
            if (distance(mixed, background) < best_distance) {
                best = choice.background_index;
            }
            lut_[t * 32 + o] = best;
        }
    }
    // Exact ends whatever the colours: no ink is background, full ink glyph.
    lut_[0] = choice.background_index;
    for (uint32_t o = 0; o < 32; ++o) {
        lut_[31 * 32 + o] = choice.text_index;
    }
}

void Coverage::to_indexes(uint8_t *out, int bits, const PaletteChoice &choice) {
    if (!lut_valid_ || std::memcmp(&choice, &lut_choice_, sizeof choice) != 0) {
        build_lut(choice);
        lut_choice_ = choice;
        lut_valid_ = true;
    }
    const bool band = with_outline_ && choice.with_outline;
    const uint8_t background = choice.background_index;
    const auto index_at = [&](size_t i) -> uint8_t {
        const uint32_t o = band ? band_[i] >> 3 : 0;
        return lut_[(uint32_t(text_[i]) >> 3) * 32 + o];
    };
    const size_t width = size_t(width_);
    if (bits == 8) {
        for (size_t row = 0; row < size_t(height_); ++row) {
            const size_t base = row * width;
            for (size_t x = 0; x < width; ++x) {
                out[base + x] = index_at(base + x);
            }
        }
        return;
    }
    const size_t pitch = (width + 1) / 2;
    const uint8_t background_pair = uint8_t((background << 4) | background);
    for (size_t row = 0; row < size_t(height_); ++row) {
        const size_t base = row * width;
        uint8_t *line = out + row * pitch;
        size_t x = 0;
        // Sixteen pixels at a time: empty runs (most of a text block) become
        // background bytes without a table look-up.
        for (; x + 16 <= width; x += 16) {
            const bool empty = all_zero16(text_.data() + base + x) &&
                               (!band || all_zero16(band_.data() + base + x));
            if (empty) {
                std::memset(line + x / 2, background_pair, 8);
                continue;
            }
            for (size_t k = 0; k < 16; k += 2) {
                line[(x + k) / 2] =
                    uint8_t((index_at(base + x + k) << 4) | index_at(base + x + k + 1));
            }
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
