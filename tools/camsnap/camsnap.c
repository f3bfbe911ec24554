/* camsnap: writes the frame the camera would encode for a channel and stream
 * to a PNG file or to standard output.
 *
 *   camsnap [-c CHANNEL] [-s STREAM] [-W WIDTH] [-H HEIGHT] OUTPUT.png|-
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "camsim.h"
#include "tool_cli.h"

/* Writes one composed frame of a channel and stream as PNG, to a file or to standard output. main
   fills the channel, stream and size from options checked against their ranges, then requires
   exactly one output operand. Before asking camsim_snapshot() for the picture it confirms through
   stream_exists() that the stream is known, so a wrong number gives a clear message. Messages go
   to standard error, which keeps them out of a PNG sent to standard output. */
static const tool_cli tool = {
    "camsnap", "camsnap [OPTION]... OUTPUT.png|-",
    "Writes the current composed frame of a stream of the simulated camera to a\n"
    "PNG file, or with - to standard output.  The stream must exist: added with\n"
    "overlay_add_stream (its table /dev/shm/ovl_strm_N) or with a visible map.\n"
    "  -c, --channel N   channel 0..15 (default 0)\n"
    "  -s, --stream N    stream number (default 0)\n"
    "  -W, --width N     frame width 1..16384 (default 1920)\n"
    "  -H, --height N    frame height 1..16384 (default 1080)\n"
    "  -h, --help        show this help and exit\n"
    "      --version     show the version and exit\n"};

/* Either sign is enough: the stream's table in /dev/shm, which is tried first, or an entry among
   the first 64 visible maps. A negative result from the map call skips the loop and counts as not
   found. */
static bool stream_exists(uint32_t stream) {
    char table[64];
    snprintf(table, sizeof table, "/dev/shm/ovl_strm_%u", stream);
    if (access(table, F_OK) == 0) {
        return true;
    }
    uint32_t streams[64];
    const int maps = camsim_visible_map_streams(streams, 64);
    for (int i = 0; i < maps && i < 64; ++i) {
        if (streams[i] == stream) {
            return true;
        }
    }
    return false;
}

int main(int argc, char **argv) {
    uint32_t channel = 0, stream = 0, width = 1920, height = 1080;
    static const struct option options[] = {TOOL_CLI_COMMON_OPTIONS,
                                            {"channel", required_argument, NULL, 'c'},
                                            {"stream", required_argument, NULL, 's'},
                                            {"width", required_argument, NULL, 'W'},
                                            {"height", required_argument, NULL, 'H'},
                                            {NULL, 0, NULL, 0}};
    int option;
    while ((option = getopt_long(argc, argv, TOOL_CLI_SHORT "c:s:W:H:", options, NULL)) != -1) {
        bool ok = true;
        switch (option) {
            case 'c':
                ok = tool_cli_uint_arg(&tool, "--channel", optarg, 0, CAMSIM_NODES - 1, &channel);
                break;
            case 's':
                /* The upper bound is the largest value of a signed 32-bit integer, so the number
                   also fits where a stream is held as an int. */
                ok = tool_cli_uint_arg(&tool, "--stream", optarg, 0, 0x7fffffffu, &stream);
                break;
            case 'W':
                ok = tool_cli_uint_arg(&tool, "--width", optarg, 1, 16384, &width);
                break;
            case 'H':
                ok = tool_cli_uint_arg(&tool, "--height", optarg, 1, 16384, &height);
                break;
            default:
                return tool_cli_common_option(&tool, option, argv);
        }
        /* tool_cli_uint_arg has already printed the message and usage line, so only the exit code
           is left to give. */
        if (!ok) {
            return TOOL_EXIT_USAGE;
        }
    }
    /* After parsing, optind is the index of the first operand; it equals argc when there is none
       and argc - 1 when there is exactly one. */
    if (optind != argc - 1) {
        return tool_cli_usage_error(
            &tool, optind == argc ? "no output file given" : "more than one output file given");
    }
    if (!stream_exists(stream)) {
        return tool_cli_failure(&tool, "stream %u does not exist (no stream table, no visible map)",
                                stream);
    }
    const char *output = argv[optind];
    /* PNG data is binary and would garble a terminal, so "-" is accepted only when standard output
       is a pipe or file. */
    if (strcmp(output, "-") == 0 && isatty(STDOUT_FILENO)) {
        return tool_cli_failure(&tool, "standard output is a terminal; redirect it to a file");
    }
    /* errno is read straight after the failed call, as an argument, before the message printing
       can change it. */
    if (camsim_snapshot(channel, stream, width, height, output) != 0) {
        return tool_cli_failure(&tool, "cannot write %s: %s", output, strerror(errno));
    }
    return TOOL_EXIT_OK;
}
