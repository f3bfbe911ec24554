/* camsnap: writes the frame the camera would encode for a channel and stream
 * to a PNG file.
 *
 *   camsnap [-c CHANNEL] [-s STREAM] [-W WIDTH] [-H HEIGHT] OUTPUT.png
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "camsim.h"

static void usage(FILE *out) {
    fputs(
        "usage: camsnap [-c CHANNEL] [-s STREAM] [-W WIDTH] [-H HEIGHT] OUTPUT.png\n"
        "Writes the current composed frame of a stream (default: channel 0, stream 0,\n"
        "1920 x 1080) of the simulated camera to a PNG file.\n",
        out);
}

static int parse(const char *text, unsigned long max, uint32_t *out) {
    char *end = NULL;
    errno = 0;
    const unsigned long value = strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value > max || text[0] == '-') {
        return -1;
    }
    *out = (uint32_t)value;
    return 0;
}

int main(int argc, char **argv) {
    uint32_t channel = 0, stream = 0, width = 1920, height = 1080;
    int option;
    while ((option = getopt(argc, argv, "c:s:W:H:h")) != -1) {
        int bad = 0;
        switch (option) {
            case 'c':
                bad = parse(optarg, CAMSIM_NODES - 1, &channel);
                break;
            case 's':
                bad = parse(optarg, 0xffffffffUL, &stream);
                break;
            case 'W':
                bad = parse(optarg, 16384, &width) || width == 0;
                break;
            case 'H':
                bad = parse(optarg, 16384, &height) || height == 0;
                break;
            case 'h':
                usage(stdout);
                return 0;
            default:
                usage(stderr);
                return 2;
        }
        if (bad) {
            fprintf(stderr, "camsnap: bad value for -%c: %s\n", option, optarg);
            return 2;
        }
    }
    if (optind != argc - 1) {
        usage(stderr);
        return 2;
    }
    if (camsim_snapshot(channel, stream, width, height, argv[optind]) != 0) {
        fprintf(stderr, "camsnap: cannot write %s: %s\n", argv[optind], strerror(errno));
        return 1;
    }
    return 0;
}
