// A render context's view of the process's glyph store: what the context
// looked up once it finds again without the store's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "glyph_store.hpp"

namespace glyphcast {

class GlyphCache {
  public:
    // A context keeps at most this many glyphs of its own before trim()
    // lets them go; they stay in the process's store.
    static constexpr size_t kMaxHeldGlyphs = 1024;
    static constexpr size_t kMaxHeldBytes = size_t{8} << 20;

    GlyphCache() = default;
    GlyphCache(const GlyphCache &) = delete;
    GlyphCache &operator=(const GlyphCache &) = delete;

    // False when the process has no font.
    bool open();

    // Glyph of `code` in the primary font (0: it has none), or in `face`.
    uint32_t glyph_index(char32_t code, FaceId face = kPrimaryFace);
    // Horizontal kerning between two glyphs at `size` pixels, whole pixels.
    int32_t kerning(uint32_t left, uint32_t right, int32_t size);
    LineMetrics line_metrics(int32_t size);

    // The glyph at `size` pixels: filled (outline 0) or the band of an
    // outline `outline` pixels wide around it.  Never null (a glyph that
    // cannot be drawn is empty).  References stay valid until trim().
    const GlyphBitmap &glyph(uint32_t index, int32_t size, int32_t outline,
                             FaceId face = kPrimaryFace);

    // Lets the context's own glyphs go when it holds too many.  Called
    // between operations only, so no glyph in use is released.
    void trim();

    size_t glyph_count() const { return glyphs_.size(); }

  private:
    struct PairKey {
        uint32_t left, right;
        int32_t size;
        bool operator==(const PairKey &) const = default;
    };
    struct PairKeyHash {
        size_t operator()(const PairKey &key) const {
            return GlyphKeyHash{}({key.left ^ (key.right << 16), key.size, int32_t(key.right)});
        }
    };

    GlyphStore *store_ = nullptr;
    std::unordered_map<GlyphKey, SharedGlyph, GlyphKeyHash> glyphs_;
    std::unordered_map<uint64_t, uint32_t> indexes_;  // face << 32 | code
    std::unordered_map<PairKey, int32_t, PairKeyHash> kerning_;
    std::unordered_map<int32_t, LineMetrics> metrics_;
    size_t bytes_ = 0;
};

}  // namespace glyphcast
