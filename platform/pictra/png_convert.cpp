#include "png_convert.hpp"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace pictra {

namespace {

struct PngImage {
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage &) = delete;
    PngImage &operator=(const PngImage &) = delete;
};

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};

}  // namespace

std::string png_to_ovl(const char *input, const char *output, Header header,
                       const PngLimits &limits) {
    PngImage png;
    if (!png_image_begin_read_from_file(&png.image, input)) {
        return std::string(input) + ": " + png.image.message;
    }
    // Bytes B, G, R, A: the little-endian ARGB words of the file.
    png.image.format = PNG_FORMAT_BGRA;
    const uint32_t max_width = limits.max_width < kMaxSide ? limits.max_width : kMaxSide;
    const uint32_t max_height = limits.max_height < kMaxSide ? limits.max_height : kMaxSide;
    if (png.image.width == 0 || png.image.height == 0 || png.image.width > max_width ||
        png.image.height > max_height) {
        if (max_width == max_height) {
            return std::string(input) + ": pictures are 1.." + std::to_string(max_width) +
                   " pixels wide and high";
        }
        return std::string(input) + ": pictures are 1.." + std::to_string(max_width) +
               " pixels wide and 1.." + std::to_string(max_height) + " pixels high";
    }
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png.image));
    if (!png_image_finish_read(&png.image, nullptr, pixels.data(), 0, nullptr)) {
        return std::string(input) + ": " + png.image.message;
    }
    header.width = png.image.width;
    header.height = png.image.height;

    uint8_t bytes[kHeaderSize];
    encode_header(header, bytes);
    FILE *raw = std::fopen(output, "wb");
    if (raw == nullptr) {
        return std::string(output) + ": " + std::strerror(errno);
    }
    std::unique_ptr<FILE, FileCloser> file(raw);
    bool ok = std::fwrite(bytes, 1, sizeof bytes, file.get()) == sizeof bytes &&
              std::fwrite(pixels.data(), 1, pixels.size(), file.get()) == pixels.size();
    ok = (std::fclose(file.release()) == 0) && ok;
    if (!ok) {
        std::remove(output);
        return std::string(output) + ": write failed";
    }
    return {};
}

}  // namespace pictra
