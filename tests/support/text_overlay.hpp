// The description of a one-colour text overlay (glyphs, outline and box
// alike), as the camera's tests and benchmark place it.  Header only.
#pragma once

#include <cstring>

#include "zanthe.h"

namespace zt {

// `text` (shorter than OVERLAY_TEXT_SIZE) of `font_size` pixels at (`x`,
// `y`) in pixels; everything else zero.
inline overlay_text_desc one_colour_text_desc(const char *text, int32_t font_size, uint32_t color,
                                              float x, float y) {
    overlay_text_desc desc{};
    std::strncpy(desc.text, text, sizeof desc.text - 1);
    desc.font_size = font_size;
    desc.colors[0] = desc.colors[1] = desc.colors[2] = color;
    desc.desc.position.x = x;
    desc.desc.position.y = y;
    return desc;
}

}  // namespace zt
