/*
 * libglyphcast: text layout and drawing for overlays.
 *
 * Render formats:
 *   GLYPHCAST_FORMAT_ARGB32 (0)  32-bit ARGB pixels (alpha in bits 24..31),
 *                                 colours given as ARGB words;
 *   GLYPHCAST_FORMAT_PAL8   (1)  one palette index per byte;
 *   GLYPHCAST_FORMAT_PAL4   (2)  two palette indexes per byte, the left pixel
 *                                 in the high nibble (bits 4..7), the right
 *                                 pixel in the low nibble; rows are
 *                                 (width + 1) / 2 bytes apart.
 *   Colours of the palette formats are palette indexes 0..15.
 * Other codes are not supported: glyphcast_init refuses them.
 *
 * Colour roles: glyphcast_render takes the glyph colour, then the colour of
 * the background box behind the whole text block, then the outline colour.
 * A fully transparent outline (ARGB alpha 0, or a palette entry whose alpha
 * is 0) draws no outline; otherwise the outline is max(1, font_size / 24)
 * pixels wide.
 *
 * Antialiasing: ARGB32 drawings blend the glyph over the outline over the
 * background box by coverage.  Palette formats cannot mix colours: a pixel
 * takes the glyph's index when the glyph covers at least half of it, else the
 * outline's when the outline does, else the background's.
 *
 * Fonts: the best fontconfig match for "DejaVu Sans"; a character it lacks is
 * drawn with the next font in fontconfig's order for that family that has it
 * (so CJK texts draw with an installed CJK font), or as the missing-glyph box
 * when no font has it.  A context is used by one thread at a time; different
 * contexts may be used by different threads.
 */
#ifndef GLYPHCAST_H
#define GLYPHCAST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { GLYPHCAST_FORMAT_ARGB32 = 0, GLYPHCAST_FORMAT_PAL8 = 1, GLYPHCAST_FORMAT_PAL4 = 2 };

enum { GLYPHCAST_MAX_ELEMENTS = 32, GLYPHCAST_MAX_TEXT = 511 };

typedef struct glyphcast_context glyphcast_context;

/*
 * A laid-out text.  Only the library allocates shapes: the four values below
 * come first and are followed by data private to the library.
 */
typedef struct glyphcast_shape {
    int32_t text_width; /* size of the text block in pixels (always even) */
    int32_t text_height;
    int32_t area_width; /* size of the area an ARGB32 drawing fills (the same) */
    int32_t area_height;
} glyphcast_shape;

/*
 * One text of a canvas drawn by glyphcast_render_in_buffer (40 bytes).
 * x and y are fractions 0..1 of the canvas; anchor_x and anchor_y are the
 * point of the text block placed there, as fractions of its size.  font_size
 * is in pixels of a 1080-line picture and is multiplied by the drawing's
 * scale.  Colours are ARGB words: glyph, outline, background box.
 */
typedef struct glyphcast_element {
    float x;
    float y;
    float anchor_x;
    float anchor_y;
    const char *text;
    int32_t font_size;
    uint32_t text_color;
    uint32_t outline_color;
    uint32_t background_color;
} glyphcast_element;

/*
 * Makes a render context for `format` with a palette of `palette_size` ARGB
 * colours (at most 256) whose first entry has index `first_index`.  The
 * palette tells the drawing of palette formats which indexes are transparent
 * and is copied.  Returns null for an unsupported format or a bad palette.
 * Each context keeps a glyph cache: drawing the same glyphs again is cheap.
 */
glyphcast_context *glyphcast_init(int32_t format, int32_t palette_size, int32_t first_index,
                                  const uint32_t *palette);

/* The format code given to glyphcast_init, or -1 for a null context. */
int32_t glyphcast_get_format(const glyphcast_context *context);

/* Releases a context and its cache; null does nothing. */
void glyphcast_destroy(glyphcast_context *context);

/*
 * Splits UTF-8 text (at most GLYPHCAST_MAX_TEXT bytes are read) at '\n' into a
 * heap array of *count heap strings.  Returns 0, or -1 on a null argument or
 * when memory runs out.  The caller frees every line and then the array,
 * also after a failure (*lines is then null or partly filled, *count tells).
 */
int32_t glyphcast_split_into_lines(char ***lines, int32_t *count, const char *text);

/* Lays out the lines at `font_size` pixels.  Returns null on failure. */
glyphcast_shape *glyphcast_create_shape(glyphcast_context *context, char **lines, int32_t count,
                                        int32_t font_size);

/* Releases a shape; null does nothing.  A shape outlives its context. */
void glyphcast_free_shape(glyphcast_shape *shape);

/*
 * Draws a shape into `buffer`: text_width x text_height pixels in the
 * context's format (ARGB32: area_width x area_height pixels, pitch
 * 4 * area_width).  Every pixel of the block is written.  Returns 0, or -1.
 */
int32_t glyphcast_render(glyphcast_context *context, void *buffer, uint32_t text_color,
                         uint32_t background_color, uint32_t outline_color,
                         const glyphcast_shape *shape);

/*
 * Draws the elements i whose used[i] and visible[i] both have bit 0 set into
 * a `width` x `height` buffer of `bits_per_pixel` (32 only) ARGB pixels,
 * blending over what the buffer holds.  scale 0 means 1.  Returns the number
 * of elements drawn, or -1.
 */
int32_t glyphcast_render_in_buffer(glyphcast_context *context, void *buffer, int32_t width,
                                   int32_t height, int32_t bits_per_pixel,
                                   const glyphcast_element *elements, const uint8_t *used,
                                   const uint8_t *visible, float scale);

/*
 * Answers whether the context's last drawing was made for another style:
 * returns non-zero when the font size, the three colours, the stream height
 * or the scale differ from the style asked about before the last successful
 * glyphcast_render, or when no drawing followed such a question yet; 0 when
 * they are the same.  The style asked about here is the one the next
 * successful glyphcast_render of this context is recorded with, so a failed
 * drawing leaves the change pending.  Values are compared as given (the
 * scale bit for bit).
 */
int32_t glyphcast_compare_overlay_text_color_and_size(glyphcast_context *context, int32_t font_size,
                                                      uint32_t color0, uint32_t color1,
                                                      uint32_t color2, int32_t stream_height,
                                                      float scale);

#ifdef __cplusplus
}
#endif

#endif /* GLYPHCAST_H */
