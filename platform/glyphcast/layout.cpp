#include "layout.hpp"

#include <algorithm>
#include <cstring>

#include "utf8.hpp"

namespace glyphcast {
namespace {

struct FontGlyph {
    FontId font;
    uint32_t index;
};

// The face a character is drawn with: the primary font's glyph, else that of
// a fallback font that has the character, else the primary's missing-glyph
// box.
FontGlyph pick_glyph(GlyphCache &cache, char32_t code) {
    const uint32_t index = cache.glyph_index(code);
    if (index != 0) {
        return {kPrimaryFont, index};
    }
    const FontId font = font_for(code);
    if (font != kPrimaryFont) {
        const uint32_t fallback = cache.glyph_index(code, font);
        if (fallback != 0) {
            return {font, fallback};
        }
    }
    return {kPrimaryFont, 0};
}

}  // namespace

bool lay_out(GlyphCache &cache, const char *const *lines, int32_t count, int32_t font_size,
             Layout &layout) {
    if (lines == nullptr || count <= 0 || count > kMaxLines || font_size < kMinFontSize ||
        font_size > kMaxFontSize) {
        return false;
    }
    const LineMetrics metrics = cache.line_metrics(font_size);
    const int32_t margin = outline_width(font_size);
    layout.font_size = font_size;
    layout.outline = margin;
    layout.glyphs.clear();

    std::vector<char32_t> codes;
    // Horizontal extent of ink and advances; starts at the pen origin so an
    // empty text still has its margins.
    int64_t min_x = 0;
    int64_t max_x = 0;
    for (int32_t line = 0; line < count; ++line) {
        if (lines[line] == nullptr) {
            return false;
        }
        codes.clear();
        decode_utf8(lines[line], strnlen(lines[line], kMaxTextBytes), codes);
        const int32_t baseline = margin + metrics.ascender + line * metrics.line_height;
        int64_t pen = 0;
        uint32_t previous = 0;
        for (char32_t code : codes) {
            if (code == '\t') {
                code = ' ';
            } else if (code < 0x20 || code == 0x7F) {
                continue;  // other control characters draw nothing
            }
            const auto [font, index] = pick_glyph(cache, code);
            // Kerning pairs exist within the primary font only.
            pen += font == kPrimaryFont ? cache.kerning(previous, index, font_size) : 0;
            previous = font == kPrimaryFont ? index : 0;
            const GlyphBitmap &glyph = cache.glyph(index, font_size, 0, font);
            if (glyph.width > 0) {
                min_x = std::min(min_x, pen + glyph.left);
                max_x = std::max(max_x, pen + glyph.left + glyph.width);
            }
            layout.glyphs.push_back({index, int32_t(pen), baseline, font});
            pen += glyph.advance;
            max_x = std::max(max_x, pen);
            if (max_x - min_x > kMaxSide) {
                return false;
            }
        }
    }
    int64_t width = (max_x - min_x) + 2 * int64_t{margin};
    width += width & 1;
    const int64_t height = int64_t{count} * metrics.line_height + 2 * int64_t{margin};
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
        return false;
    }
    const int32_t shift = int32_t(margin - min_x);
    for (PlacedGlyph &placed : layout.glyphs) {
        placed.x += shift;
    }
    layout.width = int32_t(width);
    layout.height = int32_t(height);
    return true;
}

}  // namespace glyphcast
