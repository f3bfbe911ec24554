// Turning placed glyphs into pixels: coverage planes, then ARGB words or
// palette indexes.
#pragma once

#include <cstdint>
#include <vector>

#include "glyph_cache.hpp"
#include "layout.hpp"

namespace glyphcast {

// Straight-alpha ARGB arithmetic.
uint32_t blend_layers(uint32_t background, uint32_t outline, uint32_t text, uint8_t outline_cover,
                      uint8_t text_cover);
uint32_t blend_over(uint32_t source, uint32_t destination);

// The three colours of a drawing and which index of a palette each one is.
struct PaletteChoice {
    uint32_t text_argb, background_argb, outline_argb;
    uint8_t text_index, background_index, outline_index;
    bool with_outline;
};

// Coverage of the glyphs (and of their outline band) over one block, kept by
// a context between drawings so a redraw allocates nothing.
class Coverage {
  public:
    // Fills the planes for a width x height block; every glyph is clipped to
    // it.  `outline` 0 leaves the band plane unused.
    void draw(GlyphCache &cache, const PlacedGlyph *glyphs, size_t count, int32_t font_size,
              int32_t outline, int32_t width, int32_t height);

    // Whole block as ARGB words, rows `width` words apart.
    void to_argb(uint32_t *out, uint32_t text, uint32_t background, uint32_t outline) const;

    // Whole block blended over a canvas, the block's top-left at (x, y) of
    // the canvas; only the part inside the canvas is touched.
    void over_canvas(uint32_t *canvas, int32_t canvas_width, int32_t canvas_height, int64_t x,
                     int64_t y, uint32_t text, uint32_t background, uint32_t outline) const;

    // Whole block as palette indexes, one a byte or two a byte (left pixel in
    // the high nibble, rows (width + 1) / 2 bytes apart).  A pixel takes the
    // glyph's index when the glyph covers at least half of it, else the
    // outline's when the outline does, else the background's: of the colours
    // given, the one nearest to the blend of the layers.
    void to_indexes(uint8_t *out, int bits, const PaletteChoice &choice) const;

    // Bytes the planes hold.
    size_t bytes() const { return text_.capacity() + band_.capacity(); }

  private:
    void clear(int32_t width, int32_t height, bool with_outline);
    void stamp(std::vector<uint8_t> &plane, const GlyphBitmap &glyph, int64_t origin_x,
               int64_t origin_y);

    int32_t width_ = 0;
    int32_t height_ = 0;
    // Plane rows are `stride_` bytes apart with at least 16 spare bytes, so
    // glyph rows are combined in whole vectors.
    size_t stride_ = 0;
    bool with_outline_ = false;
    // Rows holding ink: only they are cleared and converted pixel by pixel.
    int32_t ink_top_ = 0;
    int32_t ink_bottom_ = 0;
    std::vector<uint8_t> text_;
    std::vector<uint8_t> band_;
};

}  // namespace glyphcast
