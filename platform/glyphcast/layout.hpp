// Line layout: code points to glyphs placed in a text block.
#pragma once

#include <cstdint>
#include <vector>

#include "glyph_cache.hpp"

namespace glyphcast {

// Font sizes and block sizes outside these are refused.
constexpr int32_t kMinFontSize = 1;
constexpr int32_t kMaxFontSize = 1024;
constexpr int32_t kMaxSide = 16384;
constexpr int64_t kMaxPixels = int64_t{1} << 25;
// Bytes read of one line or one text at most.
constexpr size_t kMaxTextBytes = 511;
constexpr int32_t kMaxLines = 512;

struct PlacedGlyph {
    uint32_t index;    // glyph of `font`
    int32_t x;         // pen position in the block
    int32_t baseline;  // baseline row in the block
    FontId font;
};

struct Layout {
    int32_t width = 0;  // always even
    int32_t height = 0;
    int32_t font_size = 0;
    int32_t outline = 0;  // outline width the block leaves room for
    std::vector<PlacedGlyph> glyphs;
};

// Outline width for a font size.
inline int32_t outline_width(int32_t font_size) {
    return font_size / 24 > 1 ? font_size / 24 : 1;
}

// Lays out `count` lines (each read up to its zero byte, at most
// kMaxTextBytes) left-aligned, one below the other, with a margin of the
// outline width all round.  False for a bad size or a block too large.
bool lay_out(GlyphCache &cache, const char *const *lines, int32_t count, int32_t font_size,
             Layout &layout);

}  // namespace glyphcast
