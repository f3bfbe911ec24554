// The font-size limits of the capability record, checked in one place.
#pragma once

#include <cstdint>

#include "zanthe.h"

namespace zanthe::config {

// Whether texts may use `font_size` under `caps`.
inline bool font_size_allowed(const overlay_caps &caps, int32_t font_size) {
    return font_size >= caps.min_font_size && font_size <= caps.max_font_size;
}

// The same, with the capability record of this process.
inline bool font_size_allowed(int32_t font_size) {
    overlay_caps caps{};
    oc_get_overlay_caps(&caps);
    return font_size_allowed(caps, font_size);
}

// `font_size` raised to the minimum, then lowered to the maximum (so a
// maximum below the minimum wins).
inline int32_t fit_font_size(const overlay_caps &caps, int32_t font_size) {
    if (font_size < caps.min_font_size) {
        font_size = caps.min_font_size;
    }
    if (font_size > caps.max_font_size) {
        font_size = caps.max_font_size;
    }
    return font_size;
}

}  // namespace zanthe::config
