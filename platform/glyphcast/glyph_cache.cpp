/*
 * Turns character codes into glyph indexes, and glyph indexes into coverage bitmaps that stay in a
 * map until the cache is trimmed. open() has to succeed before kerning or line metrics are asked
 * for, because both use the primary face unchecked. A bitmap request goes from a packed key to a
 * face opened on demand, then to that face's pixel size, then to the renderer. All faces share one
 * library and one stroker, and the class takes no lock of its own.
 */
#include "glyph_cache.hpp"

#include FT_GLYPH_H

#include <cstdlib>
#include <cstring>

#include "font_source.hpp"

namespace glyphcast {
namespace {

// Above these the whole cache is dropped before the next operation.
constexpr size_t kMaxGlyphs = 4096;
constexpr size_t kMaxBytes = 32u << 20;

// Outlines are at most a 24th of the largest font size, so 8 bits hold them.
uint64_t cache_key(uint32_t index, int32_t size, int32_t outline, FontId font) {
    // Index in bits 0 to 31, size in 32 to 47, outline in 48 to 55, font from 56 up: index 36,
    // size 20, outline 2 and font 1 give 0x0102001400000024.
    return uint64_t{index} | (uint64_t(uint32_t(size) & 0xFFFF) << 32) |
           (uint64_t(uint32_t(outline) & 0xFF) << 48) | (uint64_t{font} << 56);
}

// A face of a font in memory with its Unicode character map.
FT_Face open_face(FT_Library library, const FontData &font) {
    FT_Face face = nullptr;
    // FreeType reads the bytes in place instead of copying them, so they must outlive the face;
    // the font registry never removes a font.
    if (font.size == 0 ||
        FT_New_Memory_Face(library, font.bytes, FT_Long(font.size), font.face_index, &face) != 0) {
        return nullptr;
    }
    // A face without a Unicode map is still accepted if some other map is active; only one with no
    // map at all is closed again.
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 && face->charmap == nullptr) {
        FT_Done_Face(face);
        return nullptr;
    }
    return face;
}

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
    // Rounds width + 15 up to a multiple of 16: width 10 gives 40 / 16 * 16 = 32, which leaves 22
    // zero bytes after the pixels.
    out.stride = (out.width + 15 + 15) / 16 * 16;
    out.pixels.assign(size_t(out.stride) * size_t(out.rows), 0);
    const size_t source_stride = size_t(std::abs(bitmap.pitch));
    for (int32_t row = 0; row < out.rows; ++row) {
        // A negative pitch reverses the rows: of 3 rows, output row 0 comes from source row 2.
        const size_t source_row = bitmap.pitch >= 0 ? size_t(row) : size_t(out.rows - 1 - row);
        std::memcpy(out.pixels.data() + size_t(row) * size_t(out.stride),
                    bitmap.buffer + source_row * source_stride, size_t(out.width));
    }
}

}  // namespace

GlyphCache::~GlyphCache() {
    // The stroker and the faces belong to the library, so they go first; FT_Done_FreeType would
    // leave their handles dangling.
    if (stroker_ != nullptr)
        FT_Stroker_Done(stroker_);
    for (Face &face : faces_) {
        if (face.face != nullptr)
            FT_Done_Face(face.face);
    }
    if (library_ != nullptr)
        FT_Done_FreeType(library_);
}

bool GlyphCache::open() {
    const FontData font = shared_font();
    if (font.size == 0) {
        return false;
    }
    if (FT_Init_FreeType(&library_) != 0) {
        library_ = nullptr;
        return false;
    }
    faces_[kPrimaryFont].tried = true;
    faces_[kPrimaryFont].face = open_face(library_, font);
    if (faces_[kPrimaryFont].face == nullptr) {
        return false;
    }
    // On failure the library and face stay in their members, and the destructor releases them.
    if (FT_Stroker_New(library_, &stroker_) != 0) {
        stroker_ = nullptr;
        return false;
    }
    return true;
}

GlyphCache::Face *GlyphCache::face_of(FontId font) {
    if (font >= kMaxFonts) {
        return nullptr;
    }
    Face &face = faces_[font];
    if (!face.tried) {
        // Marked before the attempt, so the first call settles the outcome and a font that fails
        // to open is not parsed again.
        face.tried = true;
        face.face = open_face(library_, font_data(font));
    }
    return face.face != nullptr ? &face : nullptr;
}

bool GlyphCache::set_size(Face &face, int32_t size) {
    if (size == face.size) {
        return true;
    }
    if (FT_Set_Pixel_Sizes(face.face, 0, FT_UInt(size)) != 0) {
        // Forgets the remembered size, so the next request for a real size sets it anew instead of
        // trusting an unknown state.
        face.size = 0;
        return false;
    }
    face.size = size;
    return true;
}

uint32_t GlyphCache::glyph_index(char32_t code) {
    return FT_Get_Char_Index(faces_[kPrimaryFont].face, code);
}

uint32_t GlyphCache::glyph_index(char32_t code, FontId font) {
    Face *face = face_of(font);
    return face != nullptr ? FT_Get_Char_Index(face->face, code) : 0;
}

int32_t GlyphCache::kerning(uint32_t left, uint32_t right, int32_t size) {
    Face &face = faces_[kPrimaryFont];
    if (!FT_HAS_KERNING(face.face) || left == 0 || right == 0 || !set_size(face, size)) {
        return 0;
    }
    FT_Vector delta{};
    if (FT_Get_Kerning(face.face, left, right, FT_KERNING_DEFAULT, &delta) != 0) {
        return 0;
    }
    // FreeType counts in 64ths of a pixel, and the default mode has already fitted the value to
    // the grid: -128 becomes -2.
    return int32_t(delta.x >> 6);
}

LineMetrics GlyphCache::line_metrics(int32_t size) {
    LineMetrics metrics;
    Face &face = faces_[kPrimaryFont];
    if (!set_size(face, size)) {
        metrics.ascender = size;
        metrics.line_height = size;
        return metrics;
    }
    const FT_Size_Metrics &m = face.face->size->metrics;
    // Hinted metrics are whole pixels already; the box is ascender to
    // descender, without the line gap, so a single line sits tight.
    metrics.ascender = int32_t((m.ascender + 63) >> 6);
    // FreeType's descender is negative below the baseline, so it is negated and then rounded up:
    // -200 gives 263 >> 6 = 4 pixels.
    const int32_t descender = int32_t((-m.descender + 63) >> 6);
    metrics.line_height = metrics.ascender + descender;
    if (metrics.line_height <= 0) {
        metrics.line_height = size;
    }
    return metrics;
}

const GlyphBitmap &GlyphCache::glyph(uint32_t index, int32_t size, int32_t outline, FontId font) {
    const uint64_t key = cache_key(index, size, outline, font);
    auto found = glyphs_.find(key);
    if (found != glyphs_.end()) {
        return found->second;
    }
    // Stays empty if the face, the size or the rendering fails, and is stored all the same, so a
    // failure is not retried until trim().
    GlyphBitmap bitmap;
    Face *face = face_of(font);
    if (face != nullptr && set_size(*face, size)) {
        render(*face, index, outline, bitmap);
    }
    bytes_ += bitmap.pixels.size() + sizeof(GlyphBitmap) + 32;
    // References into an unordered_map survive rehashing, so glyphs returned earlier stay valid
    // while new ones are added.
    return glyphs_.emplace(key, std::move(bitmap)).first->second;
}

void GlyphCache::render(Face &face, uint32_t index, int32_t outline, GlyphBitmap &out) {
    if (FT_Load_Glyph(face.face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) {
        return;
    }
    FT_GlyphSlot slot = face.face->glyph;
    // Rounded to the nearest pixel (600 / 64 = 9.4 gives 9) and set before any drawing, so a space
    // without pixels still moves the pen.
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
    // The stroker needs a glyph object of its own, copied out of the slot that the next load
    // overwrites.
    FT_Glyph glyph = nullptr;
    if (FT_Get_Glyph(slot, &glyph) != 0) {
        return;
    }
    if (stroker_radius_ != outline) {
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
    // Both conversions free their input only when they succeed, so `glyph` holds exactly one live
    // object here on either path.
    FT_Done_Glyph(glyph);
}

void GlyphCache::trim() {
    if (glyphs_.size() > kMaxGlyphs || bytes_ > kMaxBytes) {
        glyphs_.clear();
        bytes_ = 0;
    }
}

}  // namespace glyphcast
