// A camera clock text at 48 px in 4-bit palette indexes, with and without a
// 2 px outline:
// - cached redraw: the same context lays out and draws it again (warm);
// - fresh context: a new context each time, as every text overlay update
//   makes one, with the process's glyph cache warm;
// - cold: a new context with the process's glyph cache emptied first, as
//   the first drawing of a process;
// - FreeType loading and rendering (and stroking) every glyph every time;
// - pango-cairo laying out the same string into 8-bit surfaces that hold it
//   whole, packed to the same 4-bit indexes.
#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <pango/pangocairo.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "glyphcast.h"

namespace {

constexpr const char *kText = "Camera 1  2026-12-22 14:16:49";
constexpr int32_t kSize = 48;
constexpr int32_t kOutline = 2;  // what the renderer uses at 48 px
const uint32_t kPalette[16] = {
    0xffffffff, 0xff000000, 0xffff0000, 0xff494949, 0x49000000, 0x00000000, 0xb6b6b6b6, 0x6d6d6d6d,
    0x24242424, 0xb6000000, 0xb6b60000, 0x49490000, 0xffb6b6b6, 0xffffb6b6, 0xffff4949, 0xff000000};
constexpr uint32_t kGlyph = 0, kOutlineOn = 1, kClear = 5;

uint32_t outline_index(const benchmark::State &state) {
    return state.range(0) != 0 ? kOutlineOn : kClear;
}

// Lays out and draws the text once; what a text overlay does per update.
void lay_out_and_draw(glyphcast_context *context, std::vector<uint8_t> &buffer, uint32_t outline) {
    char **lines = nullptr;
    int32_t count = 0;
    if (glyphcast_split_into_lines(&lines, &count, kText) != 0) {
        std::abort();
    }
    glyphcast_shape *shape = glyphcast_create_shape(context, lines, count, kSize);
    for (int32_t i = 0; i < count; ++i) {
        std::free(lines[i]);
    }
    std::free(lines);
    if (shape == nullptr) {
        std::abort();
    }
    buffer.resize(size_t(shape->text_width + 1) / 2 * size_t(shape->text_height));
    if (glyphcast_render(context, buffer.data(), kGlyph, kClear, outline, shape) != 0) {
        std::abort();
    }
    benchmark::DoNotOptimize(buffer.data());
    glyphcast_free_shape(shape);
}

void BM_GlyphcastFreshContext(benchmark::State &state) {
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        glyphcast_context *context = glyphcast_init(GLYPHCAST_FORMAT_PAL4, 16, 0, kPalette);
        lay_out_and_draw(context, buffer, outline_index(state));
        glyphcast_destroy(context);
    }
}
BENCHMARK(BM_GlyphcastFreshContext)->ArgName("outline")->Arg(0)->Arg(1);

void BM_GlyphcastColdCache(benchmark::State &state) {
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        glyphcast_cache_clear();
        glyphcast_context *context = glyphcast_init(GLYPHCAST_FORMAT_PAL4, 16, 0, kPalette);
        lay_out_and_draw(context, buffer, outline_index(state));
        glyphcast_destroy(context);
    }
}
BENCHMARK(BM_GlyphcastColdCache)->ArgName("outline")->Arg(0)->Arg(1);

void BM_GlyphcastContextOnly(benchmark::State &state) {
    for (auto _ : state) {
        glyphcast_context *context = glyphcast_init(GLYPHCAST_FORMAT_PAL4, 16, 0, kPalette);
        benchmark::DoNotOptimize(context);
        glyphcast_destroy(context);
    }
}
BENCHMARK(BM_GlyphcastContextOnly);

void BM_GlyphcastCachedRedraw(benchmark::State &state) {
    glyphcast_context *context = glyphcast_init(GLYPHCAST_FORMAT_PAL4, 16, 0, kPalette);
    std::vector<uint8_t> buffer;
    lay_out_and_draw(context, buffer, outline_index(state));
    for (auto _ : state) {
        lay_out_and_draw(context, buffer, outline_index(state));
    }
    glyphcast_destroy(context);
}
BENCHMARK(BM_GlyphcastCachedRedraw)->ArgName("outline")->Arg(0)->Arg(1);

std::string font_file() {
    FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>("DejaVu Sans"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcChar8 *file = nullptr;
    std::string path;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        path = reinterpret_cast<const char *>(file);
    }
    if (match != nullptr)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return path;
}

void stamp(std::vector<uint8_t> &plane, int width, int height, const FT_Bitmap &bitmap, int left,
           int top) {
    for (int y = 0; y < int(bitmap.rows); ++y) {
        const int row = top + y;
        if (row < 0 || row >= height)
            continue;
        for (int x = 0; x < int(bitmap.width); ++x) {
            const int column = left + x;
            if (column < 0 || column >= width)
                continue;
            uint8_t &pixel = plane[size_t(row) * size_t(width) + size_t(column)];
            pixel = std::max(pixel, bitmap.buffer[y * bitmap.pitch + x]);
        }
    }
}

// The plain way: load and render every glyph (and stroke it) on every drawing.
void BM_FreetypeEveryGlyph(benchmark::State &state) {
    const bool outlined = state.range(0) != 0;
    FT_Library library;
    FT_Face face;
    FT_Stroker stroker;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, font_file().c_str(), 0, &face) ||
        FT_Set_Pixel_Sizes(face, 0, kSize) != 0 || FT_Stroker_New(library, &stroker) != 0) {
        state.SkipWithError("no font");
        return;
    }
    FT_Stroker_Set(stroker, kOutline * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    const int ascender = int((face->size->metrics.ascender + 63) >> 6);
    const int width = 720;
    const int height =
        int(((face->size->metrics.ascender - face->size->metrics.descender) >> 6) + 2 * kOutline);
    std::vector<uint8_t> fill(size_t(width) * height), band(size_t(width) * height);
    std::vector<uint8_t> packed(size_t(width) / 2 * height);
    for (auto _ : state) {
        std::fill(fill.begin(), fill.end(), 0);
        std::fill(band.begin(), band.end(), 0);
        int pen = kOutline;
        const int baseline = kOutline + ascender;
        for (const char *c = kText; *c != '\0'; ++c) {
            const FT_UInt index = FT_Get_Char_Index(face, FT_ULong(*c));
            if (outlined) {
                FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP);
                FT_Glyph glyph;
                FT_Get_Glyph(face->glyph, &glyph);
                FT_Glyph_Stroke(&glyph, stroker, 1);
                FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1);
                const auto *bitmap = reinterpret_cast<FT_BitmapGlyph>(glyph);
                stamp(band, width, height, bitmap->bitmap, pen + bitmap->left,
                      baseline - bitmap->top);
                FT_Done_Glyph(glyph);
            }
            FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            stamp(fill, width, height, face->glyph->bitmap, pen + face->glyph->bitmap_left,
                  baseline - face->glyph->bitmap_top);
            pen += int((face->glyph->advance.x + 32) >> 6);
        }
        for (size_t i = 0; i < packed.size(); ++i) {
            const auto index_at = [&](size_t p) -> uint8_t {
                return fill[p] >= 128 ? kGlyph : (band[p] >= 128 ? kOutlineOn : kClear);
            };
            packed[i] = uint8_t(index_at(2 * i) << 4 | index_at(2 * i + 1));
        }
        benchmark::DoNotOptimize(packed.data());
    }
    FT_Stroker_Done(stroker);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_FreetypeEveryGlyph)->ArgName("outline")->Arg(0)->Arg(1);

// Surfaces kept between drawings, as a context keeps its coverage planes.
struct PangoSurfaces {
    int width = 0, height = 0;
    cairo_surface_t *text = nullptr;
    cairo_surface_t *band = nullptr;
    ~PangoSurfaces() { release(); }
    void release() {
        if (text != nullptr)
            cairo_surface_destroy(text);
        if (band != nullptr)
            cairo_surface_destroy(band);
        text = band = nullptr;
    }
    void fit(int w, int h) {
        if (w == width && h == height)
            return;
        release();
        width = w;
        height = h;
        text = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
        band = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    }
};

void clear(cairo_t *cr) {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

// pango-cairo doing the whole job of a drawing: lay the string out, size the
// block to hold it whole with the outline's margin all round (even width, as
// glyphcast's), fill the glyphs into an 8-bit surface (and stroke their
// outline, 2 x 2 px wide about the contour, into another), then pack both
// into 4-bit indexes by the same rule: glyph where the glyph covers half a
// pixel, else outline where the outline does, else background.
void BM_PangoCairo(benchmark::State &state) {
    const bool outlined = state.range(0) != 0;
    PangoFontDescription *font = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(font, kSize * PANGO_SCALE);
    PangoFontMap *fonts = pango_cairo_font_map_get_default();
    PangoContext *pango = pango_font_map_create_context(fonts);
    PangoSurfaces surfaces;
    std::vector<uint8_t> packed;
    for (auto _ : state) {
        PangoLayout *layout = pango_layout_new(pango);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, kText, -1);
        PangoRectangle ink{}, logical{};
        pango_layout_get_pixel_extents(layout, &ink, &logical);
        const int left = std::min(ink.x, logical.x);
        const int right = std::max(ink.x + ink.width, logical.x + logical.width);
        int width = right - left + 2 * kOutline;
        width += width & 1;
        const int height = logical.height + 2 * kOutline;
        surfaces.fit(width, height);

        cairo_t *cr = cairo_create(surfaces.text);
        clear(cr);
        cairo_move_to(cr, kOutline - left, kOutline);
        pango_cairo_show_layout(cr, layout);
        cairo_destroy(cr);
        if (outlined) {
            cr = cairo_create(surfaces.band);
            clear(cr);
            cairo_move_to(cr, kOutline - left, kOutline);
            pango_cairo_layout_path(cr, layout);
            cairo_set_line_width(cr, 2.0 * kOutline);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_stroke(cr);
            cairo_destroy(cr);
        }
        cairo_surface_flush(surfaces.text);
        cairo_surface_flush(surfaces.band);
        const uint8_t *text = cairo_image_surface_get_data(surfaces.text);
        const uint8_t *band = cairo_image_surface_get_data(surfaces.band);
        const size_t stride = size_t(cairo_image_surface_get_stride(surfaces.text));
        const size_t pitch = size_t(width + 1) / 2;
        packed.resize(pitch * size_t(height));
        for (int y = 0; y < height; ++y) {
            const uint8_t *t = text + size_t(y) * stride;
            const uint8_t *b = band + size_t(y) * stride;
            uint8_t *out = packed.data() + size_t(y) * pitch;
            const auto index_at = [&](int x) -> uint8_t {
                return t[x] >= 128 ? kGlyph : (outlined && b[x] >= 128 ? kOutlineOn : kClear);
            };
            for (int x = 0; x + 1 < width; x += 2) {
                out[x / 2] = uint8_t(index_at(x) << 4 | index_at(x + 1));
            }
        }
        benchmark::DoNotOptimize(packed.data());
        g_object_unref(layout);
    }
    g_object_unref(pango);
    pango_font_description_free(font);
}
BENCHMARK(BM_PangoCairo)->ArgName("outline")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
