// png2ovl: turns a PNG (with its alpha) into an overlay image file.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "pictra_file.hpp"

namespace {

const char kUsage[] =
    "usage: png2ovl [--scalable WIDTHxHEIGHT] INPUT.png OUTPUT.ovl\n"
    "  Converts a PNG with its alpha into an overlay image file.\n"
    "  --scalable WIDTHxHEIGHT  mark the picture scalable: it is drawn at its own\n"
    "                           size in streams of WIDTHxHEIGHT and in proportion\n"
    "                           in streams of other sizes\n";

// "WIDTHxHEIGHT" with both sides 1..65535.
bool parse_size(const char *text, uint32_t *width, uint32_t *height) {
    char *end = nullptr;
    const unsigned long w = std::strtoul(text, &end, 10);
    if (end == text || *end != 'x') {
        return false;
    }
    const char *rest = end + 1;
    const unsigned long h = std::strtoul(rest, &end, 10);
    if (end == rest || *end != '\0' || w == 0 || h == 0 || w > pictra::kMaxSide ||
        h > pictra::kMaxSide) {
        return false;
    }
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
    return true;
}

int fail(const std::string &message) {
    std::fprintf(stderr, "png2ovl: %s\n", message.c_str());
    return 1;
}

}  // namespace

int run(int argc, char **argv) {
    pictra::Header header;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (arg + 1 < argc && std::strcmp(argv[arg], "--scalable") == 0) {
        if (!parse_size(argv[arg + 1], &header.reference_width, &header.reference_height)) {
            std::fprintf(stderr, "png2ovl: bad reference size '%s'\n%s", argv[arg + 1], kUsage);
            return 2;
        }
        header.scalable = true;
        arg += 2;
    }
    if (argc - arg != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char *input = argv[arg];
    const char *output = argv[arg + 1];

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, input)) {
        return fail(std::string(input) + ": " + image.message);
    }
    // Bytes B, G, R, A: the little-endian ARGB words of the file.
    image.format = PNG_FORMAT_BGRA;
    if (image.width == 0 || image.height == 0 || image.width > pictra::kMaxSide ||
        image.height > pictra::kMaxSide) {
        png_image_free(&image);
        return fail(std::string(input) + ": pictures are 1..65535 pixels wide and high");
    }
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        return fail(std::string(input) + ": " + image.message);
    }
    header.width = image.width;
    header.height = image.height;

    uint8_t bytes[pictra::kHeaderSize];
    pictra::encode_header(header, bytes);
    FILE *file = std::fopen(output, "wb");
    if (file == nullptr) {
        return fail(std::string(output) + ": " + std::strerror(errno));
    }
    bool ok = std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes &&
              std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        std::remove(output);
        return fail(std::string(output) + ": write failed");
    }
    return 0;
}

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("png2ovl: out of memory\n", stderr);
        return 1;
    }
}
