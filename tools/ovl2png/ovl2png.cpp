// ovl2png: shows an overlay image file as a PNG, at its own size or as a
// stream of a given size would draw it.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "pictra.h"

namespace {

const char kUsage[] =
    "usage: ovl2png [--stream WIDTHxHEIGHT [--bound WIDTHxHEIGHT]] INPUT.ovl OUTPUT.png\n"
    "  Converts an overlay image file into a PNG with its alpha.\n"
    "  --stream WIDTHxHEIGHT  draw it as a stream of that size would (scalable\n"
    "                         pictures are scaled, plain ones keep their size)\n"
    "  --bound WIDTHxHEIGHT   largest size of the scaled picture (0 = no bound)\n";

bool parse_size(const char *text, bool zero_ok, uint32_t *width, uint32_t *height) {
    char *end = nullptr;
    const unsigned long w = std::strtoul(text, &end, 10);
    if (end == text || *end != 'x') {
        return false;
    }
    const char *rest = end + 1;
    const unsigned long h = std::strtoul(rest, &end, 10);
    if (end == rest || *end != '\0' || w > 0xffffffffUL || h > 0xffffffffUL ||
        (!zero_ok && (w == 0 || h == 0))) {
        return false;
    }
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
    return true;
}

const char *explain(int result) {
    switch (result) {
        case -1:
            return "cannot be opened or read";
        case -2:
            return "not an overlay image file";
        case -3:
            return "truncated, or its size does not match its header";
        default:
            return "size out of range";
    }
}

}  // namespace

int run(int argc, char **argv) {
    bool stream = false;
    uint32_t stream_w = 0, stream_h = 0, bound_w = 0, bound_h = 0;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    while (arg + 1 < argc && argv[arg][0] == '-' && argv[arg][1] == '-') {
        const bool is_stream = std::strcmp(argv[arg], "--stream") == 0;
        const bool is_bound = std::strcmp(argv[arg], "--bound") == 0;
        if (!(is_stream && parse_size(argv[arg + 1], false, &stream_w, &stream_h)) &&
            !(is_bound && parse_size(argv[arg + 1], true, &bound_w, &bound_h))) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        stream = stream || is_stream;
        arg += 2;
    }
    if (argc - arg != 2 || ((bound_w != 0 || bound_h != 0) && !stream)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char *input = argv[arg];
    const char *output = argv[arg + 1];

    uint32_t width = 0, height = 0;
    int r = stream ? libpictra_get_scaled_overlay_dimensions(input, stream_w, stream_h, bound_w,
                                                             bound_h, &width, &height)
                   : libpictra_get_overlay_dimensions(input, &width, &height);
    std::vector<uint8_t> pixels;
    if (r == 0) {
        pixels.resize(size_t{4} * width * height);
        r = stream ? libpictra_load_and_scale_overlay_image_bounded(
                         input, stream_w, stream_h, bound_w, bound_h, pixels.data(), pixels.size())
                   : libpictra_load_overlay_image_bounded(input, pixels.data(), pixels.size());
    }
    if (r != 0) {
        std::fprintf(stderr, "ovl2png: %s: %s\n", input, explain(r));
        return 1;
    }

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;
    if (!png_image_write_to_file(&image, output, 0, pixels.data(), 0, nullptr)) {
        std::fprintf(stderr, "ovl2png: %s: %s\n", output, image.message);
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("ovl2png: out of memory\n", stderr);
        return 1;
    }
}
