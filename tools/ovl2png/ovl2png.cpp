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

#include "tool_cli.h"

namespace {

// Streams and bounds are frame sizes; anything larger is a typing error.
constexpr uint32_t kMaxStreamSide = 16384;
// Largest picture written (1 GiB of pixels).
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

// The limits in this text are written by hand: a change to kMaxStreamSide or to the minimum sides
// passed in run must be repeated here.
const tool_cli kTool = {
    "ovl2png", "ovl2png [--size WIDTHxHEIGHT [--bound WIDTHxHEIGHT]] INPUT.ovl OUTPUT.png",
    "Converts an overlay image file into a PNG with its alpha.\n"
    "      --size WxH     draw it as a stream of that size (each 1..16384) would:\n"
    "                     scalable pictures are scaled, plain ones keep their size\n"
    "  -b, --bound WxH    largest size of the scaled picture (each 0..16384,\n"
    "                     0 = no bound); needs --size\n"
    "  -v, --verbose      also show the library's messages on standard error\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "Older spelling, still taken: -s, --stream WIDTHxHEIGHT for --size.\n"};

// Lies above every character code, so it cannot clash with a short option. Being distinct from 's'
// also lets run name the spelling the user typed in its messages.
constexpr int kOptionSize = 0x1001;

// Meant for results other than 0: a 0 would also fall into the default and read as a size error.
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

// Works in two passes over the input: the first library call gives the dimensions, which size the
// buffer that the second call fills. Both passes must get the same stream and bound sizes, or the
// buffer would not fit the picture.
int run(int argc, char **argv) {
    bool stream = false, bound = false;
    uint32_t stream_w = 0, stream_h = 0, bound_w = 0, bound_h = 0;
    static const option options[] = {TOOL_CLI_COMMON_OPTIONS,
                                     TOOL_CLI_VERBOSE_OPTION,
                                     {"size", required_argument, nullptr, kOptionSize},
                                     {"stream", required_argument, nullptr, 's'},
                                     {"bound", required_argument, nullptr, 'b'},
                                     {}};
    int opt;
    while ((opt = getopt_long(argc, argv, TOOL_CLI_SHORT "vs:b:", options, nullptr)) != -1) {
        if (opt == 'v') {
            tool_cli_verbose(&kTool);
        } else if (opt == kOptionSize || opt == 's') {
            if (!tool_cli_size_arg(&kTool, opt == 's' ? "--stream" : "--size", optarg, 1,
                                   kMaxStreamSide, &stream_w, &stream_h)) {
                return TOOL_EXIT_USAGE;
            }
            stream = true;
        } else if (opt == 'b') {
            if (!tool_cli_size_arg(&kTool, "--bound", optarg, 0, kMaxStreamSide, &bound_w,
                                   &bound_h)) {
                return TOOL_EXIT_USAGE;
            }
            bound = true;
        } else {
            // Whatever is not handled above, help and version included, ends the run here with the
            // shared code's exit status.
            return tool_cli_common_option(&kTool, opt, argv);
        }
    }
    // Tested after the loop, so --bound may come before --size on the command line.
    if (bound && !stream) {
        return tool_cli_usage_error(&kTool, "--bound needs --size");
    }
    if (argc - optind != 2) {
        return tool_cli_usage_error(&kTool, "needs an input and an output file");
    }
    const int arg = optind;
    const char *input = argv[arg];
    const char *output = argv[arg + 1];

    uint32_t width = 0, height = 0;
    // Without --bound both bounds are still 0, which means no bound.
    int r = stream ? libpictra_get_scaled_overlay_dimensions(input, stream_w, stream_h, bound_w,
                                                             bound_h, &width, &height)
                   : libpictra_get_overlay_dimensions(input, &width, &height);
    std::vector<uint8_t> pixels;
    // The product is taken in 64 bits, as 65536x65536 would wrap to 0 in 32 and pass. The limit
    // itself is allowed: 16384x16384 is exactly 2^28 pixels.
    if (r == 0 && uint64_t{width} * height > kMaxPixels) {
        return tool_cli_failure(&kTool, "%s: %ux%u pixels is more than this tool converts", input,
                                width, height);
    }
    if (r == 0) {
        // Four bytes a pixel, multiplied as size_t from the left so that no step is done in 32
        // bits. A 192x64 picture takes 49152 bytes.
        pixels.resize(size_t{4} * width * height);
        r = stream ? libpictra_load_and_scale_overlay_image_bounded(
                         input, stream_w, stream_h, bound_w, bound_h, pixels.data(), pixels.size())
                   : libpictra_load_overlay_image_bounded(input, pixels.data(), pixels.size());
    }
    // Catches a failure of either pass, since the second is skipped when the first one fails.
    if (r != 0) {
        return tool_cli_failure(&kTool, "%s: %s", input, explain(r));
    }

    png_image image;
    // Clearing the whole struct also sets its opaque pointer to null, which libpng requires before
    // the first use.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    // Tells libpng that the loaded bytes lie in the order blue, green, red, alpha; another format
    // would swap colours in the PNG.
    image.format = PNG_FORMAT_BGRA;
    // The row stride of 0 means rows packed without gaps, as the buffer was sized. The last
    // argument is null because there is no colour map.
    if (!png_image_write_to_file(&image, output, 0, pixels.data(), 0, nullptr)) {
        return tool_cli_failure(&kTool, "%s: %s", output, image.message);
    }
    return 0;
}

// The pixel buffer can reach 1 GiB, so running out of memory is a real case and ends in a message
// and an exit code instead of an abort.
int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        return tool_cli_failure(&kTool, "out of memory");
    }
}
