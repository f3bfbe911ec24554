// PNG pictures (with their alpha) turned into overlay image files: shared by
// png2ovl and the camera's picture OSDs.
#pragma once

#include <cstdint>
#include <string>

#include "pictra_file.hpp"

namespace pictra {

struct PngLimits {
    uint32_t max_width = kMaxSide;
    uint32_t max_height = kMaxSide;
};

// Reads `input` (a PNG) and writes `output` as an overlay image file with
// `header`'s flags and reference size (its width and height are the
// picture's).  Returns an empty string on success, else what went wrong, in
// words naming the file; a failed write leaves no output file behind.
std::string png_to_ovl(const char *input, const char *output, Header header,
                       const PngLimits &limits = {});

}  // namespace pictra
