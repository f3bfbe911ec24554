// A render context's FreeType faces (the primary font's and, opened on first
// need, fallback fonts') with its cache of rendered glyphs.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_STROKER_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "font_source.hpp"

namespace glyphcast {

// Coverage bitmap (0..255 a pixel) placed relative to the pen on the
// baseline: its top-left pixel is at (pen + left, baseline - top).  Rows are
// `stride` bytes apart, stride >= width + 15, and the bytes after `width`
// are zero, so a row can be read in whole 16-byte vectors.
struct GlyphBitmap {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t rows = 0;
    int32_t stride = 0;
    int32_t advance = 0;  // whole pixels
    std::vector<uint8_t> pixels;
};

struct LineMetrics {
    int32_t ascender = 0;     // pixels above the baseline
    int32_t line_height = 0;  // baseline to baseline
};

class GlyphCache {
  public:
    GlyphCache() = default;
    GlyphCache(const GlyphCache &) = delete;
    GlyphCache &operator=(const GlyphCache &) = delete;
    ~GlyphCache();

    // Opens the process's font; false when there is none.
    bool open();

    // Glyph of `code` in the primary font (0: it has none).
    uint32_t glyph_index(char32_t code);
    // Glyph of `code` in font `font`; 0 when that font has none or cannot be
    // opened.
    uint32_t glyph_index(char32_t code, FontId font);
    // Horizontal kerning between two glyphs at `size` pixels, whole pixels.
    int32_t kerning(uint32_t left, uint32_t right, int32_t size);
    LineMetrics line_metrics(int32_t size);

    // The glyph at `size` pixels: filled (outline 0) or the band of an
    // outline `outline` pixels wide around it.  Rendered on the first request
    // and kept; never null (a glyph that cannot be drawn is empty).  Pointers
    // stay valid until trim().
    const GlyphBitmap &glyph(uint32_t index, int32_t size, int32_t outline,
                             FontId font = kPrimaryFont);

    // Forgets every glyph when the cache has grown past its budget.  Called
    // between operations only, so no glyph in use is released.
    void trim();

    size_t glyph_count() const { return glyphs_.size(); }

  private:
    struct Face {
        FT_Face face = nullptr;
        int32_t size = 0;  // pixel size set last
        bool tried = false;
    };

    Face *face_of(FontId font);
    bool set_size(Face &face, int32_t size);
    void render(Face &face, uint32_t index, int32_t outline, GlyphBitmap &out);

    FT_Library library_ = nullptr;
    Face faces_[kMaxFonts];
    FT_Stroker stroker_ = nullptr;
    int32_t stroker_radius_ = 0;
    std::unordered_map<uint64_t, GlyphBitmap> glyphs_;
    size_t bytes_ = 0;
};

}  // namespace glyphcast
