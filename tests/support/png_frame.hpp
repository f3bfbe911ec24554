// A PNG written by the simulated camera (camsim_write_png, camsnap), read
// back as ARGB words for pixel checks.  Header only; link libpng.
#pragma once

#include <png.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zt {

struct PngFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> argb;  // row by row, alpha in bits 24..31
    uint32_t at(uint32_t x, uint32_t y) const { return argb[size_t{y} * width + x]; }
};

namespace detail {
inline bool finish_png(png_image &image, PngFrame *frame) {
    image.format = PNG_FORMAT_BGRA;  // little-endian ARGB words
    frame->width = image.width;
    frame->height = image.height;
    frame->argb.assign(PNG_IMAGE_SIZE(image) / 4, 0);
    return png_image_finish_read(&image, nullptr, frame->argb.data(), 0, nullptr) != 0;
}
}  // namespace detail

// False when `bytes` (or the file at `path`) is no PNG.
inline bool decode_png(const std::string &bytes, PngFrame *frame) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    return png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) != 0 &&
           detail::finish_png(image, frame);
}
inline bool read_png(const std::string &path, PngFrame *frame) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    return png_image_begin_read_from_file(&image, path.c_str()) != 0 &&
           detail::finish_png(image, frame);
}

// `colour` covers the block x0..x1 x y0..y1 of `frame` from corner to corner
// and ends at its edges: the pixels just outside it are of another colour.
inline void expect_block(const PngFrame &frame, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                         uint32_t colour) {
    SCOPED_TRACE(testing::Message() << "block " << x0 << "," << y0 << ".." << x1 << "," << y1);
    EXPECT_EQ(frame.at(x0, y0), colour);
    EXPECT_EQ(frame.at(x1, y1), colour);
    EXPECT_NE(frame.at(x1 + 1, y1), colour);
    EXPECT_NE(frame.at(x0, y1 + 1), colour);
    if (x0 > 0) {
        EXPECT_NE(frame.at(x0 - 1, y0), colour);
    }
    if (y0 > 0) {
        EXPECT_NE(frame.at(x0, y0 - 1), colour);
    }
}

}  // namespace zt
