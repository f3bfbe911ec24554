/*
 * Renders glyphs for the whole process and shares them, with one mutex guarding the faces, the
 * sizes, the stroker and the cache. A glyph request first looks for its key in a hash map whose
 * values point into a list ordered by use. On a miss, the face is opened, the size activated and
 * the bitmap rendered, then entered at the front of the list while old entries fall off the back.
 * Public methods take the lock and the private helpers rely on it, so a helper must not call a
 * public method.
 */
#include "glyph_store.hpp"

#include FT_GLYPH_H
#include FT_SIZES_H

#include <cstdlib>
#include <cstring>

#include "font_source.hpp"

namespace glyphcast {
namespace {

// A list node, a hash node and the shared owner's block, roughly.
constexpr size_t kBookkeepingBytes = 128;

// Copies an 8-bit coverage bitmap of FreeType, whatever its row direction.
void copy_bitmap(const FT_Bitmap &bitmap, GlyphBitmap &out) {
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.buffer == nullptr || bitmap.width == 0 ||
        bitmap.rows == 0) {
        out.width = 0;
        out.rows = 0;
        return;
    }
    out.width = int32_t(bitmap.width);
    out.rows = int32_t(bitmap.rows);
    // The extra 15 bytes let a 16-byte read start at any pixel of the row: width 18 gives 48 / 16
    // * 16 = 48, and a read from pixel 17 ends at 33.
    out.stride = (out.width + 15 + 15) / 16 * 16;
    out.pixels.assign(size_t(out.stride) * size_t(out.rows), 0);
    // Pitch carries the row direction in its sign, so only its magnitude serves as the distance
    // between rows.
    const size_t source_stride = size_t(std::abs(bitmap.pitch));
    for (int32_t row = 0; row < out.rows; ++row) {
        const size_t source_row = bitmap.pitch >= 0 ? size_t(row) : size_t(out.rows - 1 - row);
        std::memcpy(out.pixels.data() + size_t(row) * size_t(out.stride),
                    bitmap.buffer + source_row * source_stride, size_t(out.width));
    }
}

// A face of a font in memory with its Unicode character map, or null.
FT_Face open_face(FT_Library library, const FontData &font) {
    FT_Face face = nullptr;
    if (font.size == 0 ||
        FT_New_Memory_Face(library, font.bytes, FT_Long(font.size), font.face_index, &face) != 0) {
        return nullptr;
    }
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 && face->charmap == nullptr) {
        // Nothing else holds this face yet, so it has to be closed here or it would leak.
        FT_Done_Face(face);
        return nullptr;
    }
    return face;
}

}  // namespace

// The same sum is added on insertion and subtracted on eviction, so it must not change in between;
// stored glyphs are const, which keeps their capacity fixed.
size_t glyph_bytes(const GlyphBitmap &glyph) {
    return glyph.pixels.capacity() + sizeof(GlyphBitmap) + kBookkeepingBytes;
}

GlyphStore &GlyphStore::instance() {
    // Never destroyed: faces and glyphs may be in use by contexts at exit.
    static GlyphStore *const store = new GlyphStore;
    return *store;
}

GlyphStore::GlyphStore() {
    if (FT_Init_FreeType(&library_) != 0) {
        library_ = nullptr;
        return;
    }
    if (FT_Stroker_New(library_, &stroker_) != 0) {
        stroker_ = nullptr;
        return;
    }
    // No other thread can see the store yet, but face_of() expects the mutex to be held.
    const std::lock_guard lock(mutex_);
    available_ = face_of(kPrimaryFace) != nullptr;
}

GlyphStore::Face *GlyphStore::face_of(FaceId face) {
    if (face >= kMaxFaces || library_ == nullptr) {
        return nullptr;
    }
    Face &slot = faces_[face];
    if (!slot.tried) {
        // Fonts are read before font_for() hands out their number; a face
        // asked for earlier is tried again once its font is there.  The
        // font registry's lock is taken under this one, never the reverse.
        const FontData font = font_data(face);
        // An empty fallback font leaves `tried` unset, so a later call asks again; an empty
        // primary font falls through and is marked as failed for good.
        if (font.size == 0 && face != kPrimaryFace) {
            return nullptr;
        }
        slot.tried = true;
        slot.face = open_face(library_, font);
    }
    return slot.face != nullptr ? &slot : nullptr;
}

// Makes `size` the face's active size, which loading, kerning and metrics then use. The returned
// slot lies in a vector that a later call may shift or reallocate, so it is good only while the
// mutex is held and until the next activation on that face.
const GlyphStore::SizeSlot *GlyphStore::activate(Face &face, int32_t size) {
    if (size <= 0) {
        return nullptr;
    }
    SizeSlot *found = nullptr;
    for (SizeSlot &slot : face.sizes) {
        if (slot.pixels == size) {
            found = &slot;
            break;
        }
    }
    if (found == nullptr) {
        if (face.sizes.size() >= kSizesPerFace) {
            // The slot with the smallest stamp makes room: among stamps 12, 5 and 9, the one with
            // 5 goes, and its FT_Size is freed before the slot is erased.
            auto oldest = face.sizes.begin();
            for (auto slot = face.sizes.begin(); slot != face.sizes.end(); ++slot) {
                if (slot->last_use < oldest->last_use) {
                    oldest = slot;
                }
            }
            FT_Done_Size(oldest->size);
            face.sizes.erase(oldest);
        }
        SizeSlot slot;
        slot.pixels = size;
        if (FT_New_Size(face.face, &slot.size) != 0) {
            return nullptr;
        }
        // FT_Set_Pixel_Sizes changes whichever size is active, so the new one has to be activated
        // first, or another slot's size would be overwritten.
        if (FT_Activate_Size(slot.size) != 0 ||
            FT_Set_Pixel_Sizes(face.face, 0, FT_UInt(size)) != 0) {
            FT_Done_Size(slot.size);
            return nullptr;
        }
        const FT_Size_Metrics &m = face.face->size->metrics;
        // Hinted metrics are whole pixels already; the box is ascender to
        // descender, without the line gap, so a single line sits tight.
        slot.metrics.ascender = int32_t((m.ascender + 63) >> 6);
        const int32_t descender = int32_t((-m.descender + 63) >> 6);
        slot.metrics.line_height = slot.metrics.ascender + descender;
        if (slot.metrics.line_height <= 0) {
            slot.metrics.line_height = size;
        }
        face.sizes.push_back(slot);
        found = &face.sizes.back();
    } else if (FT_Activate_Size(found->size) != 0) {
        return nullptr;
    }
    // One counter serves all faces; stamps are compared only within a face, where a larger one
    // means a later use.
    found->last_use = ++clock_;
    return found;
}

uint32_t GlyphStore::char_index(FaceId face, char32_t code) {
    const std::lock_guard lock(mutex_);
    Face *loaded = face_of(face);
    return loaded != nullptr ? FT_Get_Char_Index(loaded->face, code) : 0;
}

int32_t GlyphStore::kerning(FaceId face, uint32_t left, uint32_t right, int32_t size) {
    const std::lock_guard lock(mutex_);
    Face *loaded = face_of(face);
    // Kerning is scaled by the active size, so activation comes before the query, and last in this
    // test so that a missing glyph costs no size setup.
    if (loaded == nullptr || !FT_HAS_KERNING(loaded->face) || left == 0 || right == 0 ||
        activate(*loaded, size) == nullptr) {
        return 0;
    }
    FT_Vector delta{};
    if (FT_Get_Kerning(loaded->face, left, right, FT_KERNING_DEFAULT, &delta) != 0) {
        return 0;
    }
    return int32_t(delta.x >> 6);
}

LineMetrics GlyphStore::line_metrics(FaceId face, int32_t size) {
    const std::lock_guard lock(mutex_);
    Face *loaded = face_of(face);
    const SizeSlot *slot = loaded != nullptr ? activate(*loaded, size) : nullptr;
    if (slot == nullptr) {
        // Without a usable face or size, the requested size stands in for both the ascender and
        // the line height.
        return {size, size};
    }
    return slot->metrics;
}

SharedGlyph GlyphStore::glyph(const GlyphKey &key) {
    const std::lock_guard lock(mutex_);
    const auto found = glyphs_.find(key);
    if (found != glyphs_.end()) {
        // Splicing relinks the node without moving it in memory, so the iterator kept in the map
        // stays valid.
        order_.splice(order_.begin(), order_, found->second);
        return found->second->second;
    }
    auto bitmap = std::make_shared<GlyphBitmap>();
    Face *loaded = face_of(key.face);
    if (loaded != nullptr && activate(*loaded, key.size) != nullptr) {
        // When this step is skipped or fails, the glyph without pixels is cached too, and repeated
        // requests do not go back to FreeType.
        render(*loaded, key.index, key.outline, *bitmap);
    }
    SharedGlyph shared = std::move(bitmap);
    order_.emplace_front(key, shared);
    glyphs_.emplace(key, order_.begin());
    bytes_ += glyph_bytes(*shared);
    // The new glyph is at the front and goes last, but one larger than the whole limit is dropped
    // at once; `shared` still keeps it alive for the caller.
    evict_to(limit_);
    return shared;
}

void GlyphStore::render(Face &face, uint32_t index, int32_t outline, GlyphBitmap &out) {
    if (FT_Load_Glyph(face.face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) {
        return;
    }
    FT_GlyphSlot slot = face.face->glyph;
    out.advance = int32_t((slot->advance.x + 32) >> 6);
    if (outline == 0) {
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
            return;
        }
        out.left = slot->bitmap_left;
        out.top = slot->bitmap_top;
        copy_bitmap(slot->bitmap, out);
        return;
    }
    FT_Glyph glyph = nullptr;
    if (FT_Get_Glyph(slot, &glyph) != 0) {
        return;
    }
    if (stroker_radius_ != outline) {
        // The radius is in 64ths of a pixel, so an outline of 2 passes 128; the stroker keeps it,
        // and it is set again only when the outline changes.
        FT_Stroker_Set(stroker_, FT_Fixed(outline) * 64, FT_STROKER_LINECAP_ROUND,
                       FT_STROKER_LINEJOIN_ROUND, 0);
        stroker_radius_ = outline;
    }
    // Both borders: the band around the contour; with the filled glyph drawn
    // over it, what shows is a band `outline` pixels wide outside the glyph.
    if (FT_Glyph_Stroke(&glyph, stroker_, 1) == 0 &&
        FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) == 0) {
        const auto *bitmap_glyph = reinterpret_cast<FT_BitmapGlyph>(glyph);
        out.left = bitmap_glyph->left;
        out.top = bitmap_glyph->top;
        copy_bitmap(bitmap_glyph->bitmap, out);
    }
    FT_Done_Glyph(glyph);
}

void GlyphStore::evict_to(size_t limit) {
    while (bytes_ > limit && !order_.empty()) {
        // Both names refer into the last node, so the map entry is erased through `key` before
        // pop_back() destroys it. With 900 bytes held, a limit of 500 and glyphs of 200, two are
        // dropped and the loop stops at exactly 500.
        const auto &[key, glyph] = order_.back();
        bytes_ -= glyph_bytes(*glyph);
        glyphs_.erase(key);
        order_.pop_back();
    }
}

void GlyphStore::set_limit(size_t bytes) {
    const std::lock_guard lock(mutex_);
    limit_ = bytes != 0 ? bytes : kDefaultLimit;
    evict_to(limit_);
}

GlyphStoreUsage GlyphStore::usage() {
    const std::lock_guard lock(mutex_);
    return {bytes_, glyphs_.size(), limit_};
}

void GlyphStore::clear() {
    const std::lock_guard lock(mutex_);
    // Every glyph counts at least its bookkeeping, so a limit of 0 empties the list; open faces,
    // their sizes and the configured limit remain.
    evict_to(0);
}

}  // namespace glyphcast
