// Paths of overlay image files as descriptions and entries carry them.
#pragma once

#include <cstring>

#include "zanthe.h"

namespace zanthe {

// A path field is 512 bytes; one without a zero byte must never reach a call
// that reads a C string (stat, libpictra), which would run past the field.
inline bool image_path_is_bounded(const char (&path)[OVERLAY_TEXT_SIZE]) {
    return std::memchr(path, '\0', sizeof path) != nullptr;
}

}  // namespace zanthe
