#include "glyph_cache.hpp"

namespace glyphcast {

bool GlyphCache::open() {
    GlyphStore &store = GlyphStore::instance();
    if (!store.available()) {
        return false;
    }
    store_ = &store;
    return true;
}

uint32_t GlyphCache::glyph_index(char32_t code, FaceId face) {
    const uint64_t key = uint64_t{face} << 32 | uint64_t{code};
    const auto found = indexes_.find(key);
    if (found != indexes_.end()) {
        return found->second;
    }
    const uint32_t index = store_->char_index(face, code);
    indexes_.emplace(key, index);
    return index;
}

int32_t GlyphCache::kerning(uint32_t left, uint32_t right, int32_t size) {
    if (left == 0 || right == 0) {
        return 0;
    }
    const PairKey key{left, right, size};
    const auto found = kerning_.find(key);
    if (found != kerning_.end()) {
        return found->second;
    }
    const int32_t delta = store_->kerning(kPrimaryFace, left, right, size);
    kerning_.emplace(key, delta);
    return delta;
}

LineMetrics GlyphCache::line_metrics(int32_t size) {
    const auto found = metrics_.find(size);
    if (found != metrics_.end()) {
        return found->second;
    }
    const LineMetrics metrics = store_->line_metrics(kPrimaryFace, size);
    metrics_.emplace(size, metrics);
    return metrics;
}

const GlyphBitmap &GlyphCache::glyph(uint32_t index, int32_t size, int32_t outline, FaceId face) {
    const GlyphKey key{index, size, outline, face};
    const auto found = glyphs_.find(key);
    if (found != glyphs_.end()) {
        return *found->second;
    }
    SharedGlyph shared = store_->glyph(key);
    bytes_ += glyph_bytes(*shared);
    return *glyphs_.emplace(key, std::move(shared)).first->second;
}

void GlyphCache::trim() {
    if (glyphs_.size() > kMaxHeldGlyphs || bytes_ > kMaxHeldBytes) {
        glyphs_.clear();
        bytes_ = 0;
    }
    // Code points and kerning pairs of arbitrary texts are unbounded too.
    if (indexes_.size() > kMaxHeldGlyphs) {
        indexes_.clear();
    }
    if (kerning_.size() > 4 * kMaxHeldGlyphs) {
        kerning_.clear();
    }
    if (metrics_.size() > 64) {
        metrics_.clear();
    }
}

}  // namespace glyphcast
