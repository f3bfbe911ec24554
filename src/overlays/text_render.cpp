// Between the overlay records and the text renderer: format and colour
// conversion, drawing one text, and a canvas's texts as the renderer takes
// them (the canvas drawing itself: canvas_drawing.cpp).
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "common/log.hpp"
#include "overlays/text_drawing.hpp"
#include "overlays/text_resources.hpp"
#include "zanthe.h"

// Layout checks at build time: a member that moves in these structs stops the build instead of
// shifting what is read from them.
static_assert(sizeof(glyphcast_element) == 40, "composed element layout");
static_assert(offsetof(glyphcast_element, text) == 16, "element text");
static_assert(offsetof(glyphcast_element, font_size) == 24, "element font size");
static_assert(offsetof(glyphcast_element, text_color) == 28, "element colours");
static_assert(offsetof(overlay_composed_text, position) == 0, "item position");

namespace {

// The render format code of overlay formats the renderer cannot draw; a
// context made with it converts no colour.
constexpr int kNoRenderFormat = 3;

// The colour goes to its palette index and back, so the result is the palette's entry for it
// rather than the value passed in.
uint32_t to_argb(uint32_t color) {
    return palette_get_color(palette_get_color_index(color));
}

}  // namespace

extern "C" {

int oc_convert_to_glyphcast_format(uint32_t format) {
    switch (format) {
        case OVERLAY_FORMAT_R4:
            return GLYPHCAST_FORMAT_PAL4;
        case OVERLAY_FORMAT_ARGB8888:
            return GLYPHCAST_FORMAT_ARGB32;
        case 9:
            return GLYPHCAST_FORMAT_PAL8;
        default:
            return kNoRenderFormat;
    }
}

// The context's format decides what the number means: an ARGB value for ARGB32, a palette index
// for PAL8 and PAL4. A converted colour therefore belongs to contexts of that kind and cannot be
// reused with the other.
uint32_t oc_convert_to_glyphcast_color(glyphcast_context *context, uint32_t color) {
    const int32_t code = glyphcast_get_format(context);
    switch (code) {
        case GLYPHCAST_FORMAT_ARGB32:
            return to_argb(color);
        case GLYPHCAST_FORMAT_PAL8:
        case GLYPHCAST_FORMAT_PAL4:
            return static_cast<uint32_t>(palette_get_color_index(color));
        default:
            // The caller gets 0 as a colour and no error; only the log tells that nothing was
            // converted.
            ZLOG_ERR("Format not supported by glyphcast: %d\n", code);
            return 0;
    }
}

// What is drawn comes from `shape`; the description gives only the three colours. The stream
// context and text parameters are ignored, so a changed text or font size needs a new shape first.
int oc_render_text(void *buffer, const overlay_text_desc *text_desc, glyphcast_context *context,
                   const overlay_stream_context * /*stream_context*/, const char * /*text*/,
                   glyphcast_shape *shape) {
    if (text_desc == nullptr) {
        ZLOG_ERR("Failed to render overlay\n");
        return OVERLAY_ERR_GENERAL;
    }
    // The renderer takes glyph, background and outline colours in this order.
    const uint32_t glyph = oc_convert_to_glyphcast_color(context, text_desc->colors[0]);
    // The description keeps the outline at index 1 and the background at index 2, the reverse of
    // the renderer's argument order.
    const uint32_t background = oc_convert_to_glyphcast_color(context, text_desc->colors[2]);
    const uint32_t outline = oc_convert_to_glyphcast_color(context, text_desc->colors[1]);
    if (glyphcast_render(context, buffer, glyph, background, outline, shape) != 0) {
        ZLOG_ERR("Failed to render overlay\n");
        return OVERLAY_ERR_GENERAL;
    }
    return 0;
}

// Fills the caller's array in place and returns the same pointer, also when an argument is null
// and nothing was written.
glyphcast_element *oc_convert_to_glyphcast_composed_text(glyphcast_element *elements,
                                                         const overlay_composed_text *items,
                                                         const uint8_t *item_used,
                                                         const uint8_t *item_visible) {
    if (elements == nullptr || items == nullptr || item_used == nullptr ||
        item_visible == nullptr) {
        return elements;
    }
    for (int i = 0; i < MAX_NBR_COMPOSED_OVERLAYS; ++i) {
        // Only bit 0 of each flag counts. A skipped element keeps what the caller put there, and
        // the others keep their index: with items 0 and 1 used but only 1 visible, elements[1] is
        // written and elements[0] is left alone.
        if ((item_used[i] & 1u) == 0 || (item_visible[i] & 1u) == 0) {
            continue;
        }
        const overlay_composed_text &item = items[i];
        glyphcast_element &element = elements[i];
        element.x = item.position.x;
        element.y = item.position.y;
        element.anchor_x = item.position.anchor_x;
        element.anchor_y = item.position.anchor_y;
        // Only a pointer is stored, so the item's text must stay in place until the elements have
        // been drawn.
        element.text = item.text;
        element.font_size = item.font_size;
        // No context is at hand here, so the colours are ARGB values whatever the render format.
        element.text_color = to_argb(item.colors[0]);
        element.outline_color = to_argb(item.colors[1]);
        element.background_color = to_argb(item.colors[2]);
    }
    return elements;
}

}  // extern "C"
