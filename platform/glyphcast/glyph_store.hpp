// The process's fonts and the glyphs rendered from them, shared by every
// render context: a new context draws glyphs that an earlier one rendered
// without asking FreeType again.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_STROKER_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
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

// A face of the store, opened on first use; glyph indexes belong to one
// face.  Face n is font n of the process (font_source.hpp): face 0 is the
// primary font, the others are fallback fonts as font_for() hands them out.
using FaceId = FontId;
inline constexpr FaceId kPrimaryFace = kPrimaryFont;
inline constexpr size_t kMaxFaces = kMaxFonts;

// One rendered glyph: outline 0 is the filled glyph, otherwise the band of
// an outline that many pixels wide around it.
struct GlyphKey {
    uint32_t index = 0;
    int32_t size = 0;
    int32_t outline = 0;
    FaceId face = kPrimaryFace;
    bool operator==(const GlyphKey &) const = default;
};

struct GlyphKeyHash {
    size_t operator()(const GlyphKey &key) const {
        uint64_t value = uint64_t{key.index} | (uint64_t(uint32_t(key.size) & 0xFFFF) << 32) |
                         (uint64_t(uint32_t(key.outline) & 0xFF) << 48) |
                         (uint64_t{key.face} << 56);
        value ^= value >> 29;
        value *= 0xBF58476D1CE4E5B9ull;
        return size_t(value ^ (value >> 32));
    }
};

using SharedGlyph = std::shared_ptr<const GlyphBitmap>;

struct GlyphStoreUsage {
    size_t bytes = 0;  // bitmaps held by the store, with their bookkeeping
    size_t glyphs = 0;
    size_t limit = 0;
};

// Thread-safe; every FreeType call of the process runs under its one lock.
// Glyphs are kept least recently used first out within a byte limit; a
// glyph handed out stays alive for its holder after it is dropped here.
class GlyphStore {
  public:
    // 8 MiB: the digits, letters and punctuation of several sizes, outlined
    // and not, with room for a few hundred glyphs of a fallback face.
    static constexpr size_t kDefaultLimit = size_t{8} << 20;
    // Sizes whose hinting state a face keeps ready (FT_Size objects); a size
    // set up afresh runs the font's hinting program again.
    static constexpr size_t kSizesPerFace = 8;

    // The process's store, made on first use and never destroyed (contexts
    // alive at exit still use it).
    static GlyphStore &instance();

    // False when no font could be loaded: nothing can be drawn.
    bool available() const { return available_; }

    uint32_t char_index(FaceId face, char32_t code);
    // Horizontal kerning in whole pixels at `size`.
    int32_t kerning(FaceId face, uint32_t left, uint32_t right, int32_t size);
    LineMetrics line_metrics(FaceId face, int32_t size);
    // Never null: a glyph that cannot be drawn is empty.
    SharedGlyph glyph(const GlyphKey &key);

    // 0 restores the default.  Takes effect at once.
    void set_limit(size_t bytes);
    GlyphStoreUsage usage();
    void clear();

    GlyphStore(const GlyphStore &) = delete;
    GlyphStore &operator=(const GlyphStore &) = delete;

  private:
    struct SizeSlot {
        int32_t pixels = 0;
        FT_Size size = nullptr;
        LineMetrics metrics;
        uint64_t last_use = 0;
    };
    struct Face {
        FT_Face face = nullptr;
        bool tried = false;
        std::vector<SizeSlot> sizes;
    };
    using Order = std::list<std::pair<GlyphKey, SharedGlyph>>;

    GlyphStore();
    ~GlyphStore() = default;

    // The caller holds mutex_.  Null for a face that cannot be opened.
    Face *face_of(FaceId face);
    const SizeSlot *activate(Face &face, int32_t size);
    void render(Face &face, uint32_t index, int32_t outline, GlyphBitmap &out);
    void evict_to(size_t limit);

    std::mutex mutex_;
    bool available_ = false;
    FT_Library library_ = nullptr;
    FT_Stroker stroker_ = nullptr;
    int32_t stroker_radius_ = 0;
    Face faces_[kMaxFaces];
    uint64_t clock_ = 0;
    Order order_;  // most recently used first
    std::unordered_map<GlyphKey, Order::iterator, GlyphKeyHash> glyphs_;
    size_t bytes_ = 0;
    size_t limit_ = kDefaultLimit;
};

// Bytes a glyph counts against a limit: its pixels and its bookkeeping.
size_t glyph_bytes(const GlyphBitmap &glyph);

}  // namespace glyphcast
