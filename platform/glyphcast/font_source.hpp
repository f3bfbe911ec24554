// The one font of the process: found through fontconfig, read once, shared
// read-only by the faces of every render context.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glyphcast {

struct FontData {
    const uint8_t *bytes = nullptr;
    size_t size = 0;
};

// Family asked of fontconfig; its best match is used.
inline constexpr const char *kDefaultFamily = "DejaVu Sans";

// The font file's contents, or empty data when no font can be found or read.
// Thread-safe; the lookup runs once per process.
FontData shared_font();

}  // namespace glyphcast
