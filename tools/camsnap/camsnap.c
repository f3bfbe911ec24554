/* camsnap: writes the frame the camera would encode for a channel and stream
 * to a PNG file or to standard output.
 *
 *   camsnap [--channel N] [--stream N] [--size WxH] [-v] OUTPUT.png|-
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "camsim.h"
#include "tool_cli.h"
#include "zanthe.h"

/* Composes one frame of a stream and writes it as a PNG. The options are read first, then the
   stream is looked up, and the channel's source picture size is fetched to fill in whichever side
   was not given. That same source size decides whether the frame is composed scaled or directly.
   The pixels pass through a single heap buffer, which the compose step fills and the PNG writer
   reads. */
static const tool_cli tool = {
    "camsnap", "camsnap [OPTION]... OUTPUT.png|-",
    "Writes the current composed frame of a stream of the simulated camera to a\n"
    "PNG file, or with - to standard output.  The stream must exist: added with\n"
    "overlay_add_stream (its table /dev/shm/ovl_strm_N) or with a visible map.\n"
    "A stream smaller than the channel's picture shows the source overlays\n"
    "shrunk with the picture, as the camera's scaler does, and its own\n"
    "overlays at its own size.\n"
    "  -c, --channel N    channel 0..15 (default 0)\n"
    "  -s, --stream N     stream number (default 0)\n"
    "      --size WxH     frame size, each side 1..16384 (default: the channel's\n"
    "                     picture size, 1920x1080 unless the camera says otherwise)\n"
    "  -W, --width N      frame width alone; -H, --height N  frame height alone\n"
    "  -v, --verbose      also show the library's messages on standard error\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"};

/* OPT_SIZE lies above the range of a character, so the long-only --size cannot clash with a short
   option letter. */
enum { OPT_SIZE = 0x1001, MAX_SIDE = 16384 };

/* Either sign is enough: a table file, so that stream 3 is looked for as /dev/shm/ovl_strm_3, or
   an entry among the visible maps. The file is tried first, which spares the library call. */
static bool stream_exists(uint32_t stream) {
    char table[64];
    snprintf(table, sizeof table, "/dev/shm/ovl_strm_%u", stream);
    if (access(table, F_OK) == 0) {
        return true;
    }
    uint32_t streams[64];
    const int maps = camsim_visible_map_streams(streams, 64);
    /* A negative result from the library skips the loop, so the stream then counts as absent. */
    for (int i = 0; i < maps && i < 64; ++i) {
        if (streams[i] == stream) {
            return true;
        }
    }
    return false;
}

/* The frame of `stream` at width x height: composed as the camera composes
 * a stream of that size out of the channel's source picture of
 * source_width x source_height. */
static int compose(uint32_t channel, uint32_t stream, uint32_t source_width, uint32_t source_height,
                   uint32_t width, uint32_t height, uint32_t *argb) {
    /* Neither side may exceed the source and at least one must be below it. Against 1920x1080,
       1280x720 and 1920x720 are scaled; 1920x1080 itself and 2560x720 are composed directly. */
    const bool smaller = width <= source_width && height <= source_height &&
                         (width < source_width || height < source_height);
    if (smaller) {
        return camsim_compose_scaled_frame(channel, stream, source_width, source_height, width,
                                           height, argb);
    }
    return camsim_compose_frame(channel, stream, width, height, argb);
}

int main(int argc, char **argv) {
    /* A width or height of 0 means not given; the options accept 1 or more, so the two cannot be
       confused. */
    uint32_t channel = 0, stream = 0, width = 0, height = 0;
    static const struct option options[] = {TOOL_CLI_COMMON_OPTIONS,
                                            TOOL_CLI_VERBOSE_OPTION,
                                            {"channel", required_argument, NULL, 'c'},
                                            {"stream", required_argument, NULL, 's'},
                                            {"size", required_argument, NULL, OPT_SIZE},
                                            {"width", required_argument, NULL, 'W'},
                                            {"height", required_argument, NULL, 'H'},
                                            {NULL, 0, NULL, 0}};
    int option;
    while ((option = getopt_long(argc, argv, TOOL_CLI_SHORT "vc:s:W:H:", options, NULL)) != -1) {
        bool ok = true;
        switch (option) {
            case 'v':
                tool_cli_verbose(&tool);
                break;
            case 'c':
                ok = tool_cli_uint_arg(&tool, "--channel", optarg, 0, CAMSIM_NODES - 1, &channel);
                break;
            case 's':
                ok = tool_cli_uint_arg(&tool, "--stream", optarg, 0, 0x7fffffffu, &stream);
                break;
            case OPT_SIZE:
                /* Sets both sides through the same variables as -W and -H, so the later option
                   wins: --size 1280x720 -W 640 gives 640x720. */
                ok = tool_cli_size_arg(&tool, "--size", optarg, 1, MAX_SIDE, &width, &height);
                break;
            case 'W':
                ok = tool_cli_uint_arg(&tool, "--width", optarg, 1, MAX_SIDE, &width);
                break;
            case 'H':
                ok = tool_cli_uint_arg(&tool, "--height", optarg, 1, MAX_SIDE, &height);
                break;
            default:
                return tool_cli_common_option(&tool, option, argv);
        }
        if (!ok) {
            return TOOL_EXIT_USAGE;
        }
    }
    if (optind != argc - 1) {
        return tool_cli_usage_error(
            &tool, optind == argc ? "no output file given" : "more than one output file given");
    }
    if (!stream_exists(stream)) {
        return tool_cli_failure(&tool, "stream %u does not exist (no stream table, no visible map)",
                                stream);
    }
    const char *output = argv[optind];
    /* PNG data is binary and would garble a terminal. The check comes before any frame is
       composed. */
    if (strcmp(output, "-") == 0 && isatty(STDOUT_FILENO)) {
        return tool_cli_failure(&tool, "standard output is a terminal; redirect it to a file");
    }
    /* The channel's source picture is as large as the driver says its
     * pictures are; 0 x 0 when it cannot tell. */
    uint32_t source_width = 0, source_height = 0;
    overlay_get_max_resolution(channel, &source_width, &source_height);
    /* One unusable side replaces both, so the fallback is a matching pair: 0x1080 becomes
       1920x1080, not a mix of the two. */
    if (source_width == 0 || source_height == 0 || source_width > MAX_SIDE ||
        source_height > MAX_SIDE) {
        source_width = 1920;
        source_height = 1080;
    }
    /* Each side falls back on its own and no aspect ratio is kept: -W 640 alone on a 1920x1080
       source gives 640x1080. */
    width = width != 0 ? width : source_width;
    height = height != 0 ? height : source_height;

    /* With sizeof leading, the whole product is computed in size_t. The largest frame, 16384x16384
       at 4 bytes a pixel, takes 2^30 bytes. */
    uint32_t *argb = malloc(sizeof *argb * width * height);
    if (argb == NULL) {
        return tool_cli_failure(&tool, "no memory for a %ux%u frame", width, height);
    }
    int result = compose(channel, stream, source_width, source_height, width, height, argb);
    /* The output is written only after a successful compose, so a failure there leaves an existing
       file as it was. */
    if (result == 0) {
        result = camsim_write_png(output, argb, width, height);
    }
    /* Saved before free, which may change errno, so that the message below describes the call that
       failed. */
    const int error = errno;
    free(argb);
    if (result != 0) {
        return tool_cli_failure(&tool, "cannot write %s: %s", output, strerror(error));
    }
    return TOOL_EXIT_OK;
}
