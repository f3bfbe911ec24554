/* camsimctl: resets the simulated camera or prints its state.  The camera's
 * state lives in shared memory and outlives every process that used it.
 *
 *   camsimctl reset | status
 */
#include <stdio.h>
#include <string.h>

#include "camsim.h"
#include "tool_cli.h"

static const tool_cli tool = {
    "camsimctl", "camsimctl [OPTION]... reset|status",
    "Controls the simulated camera, whose state outlives every process.\n"
    "  reset    destroy every overlay and buffer, empty the request log, clear\n"
    "           every fault and return the configuration to its defaults\n"
    "  status   print the live overlays with their buffers, and the visible\n"
    "           map of every stream\n"
    "  -v, --verbose  also show the library's messages on standard error\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"};

static const char *format_name(uint32_t code) {
    static const char *const names[] = {"R1",       "R4",       "NV12",    "R8",
                                        "ARGB1555", "ARGB4444", "ARGB8888"};
    return code < sizeof names / sizeof names[0] ? names[code] : "unknown";
}

static void print_overlay(const camsim_overlay_info *o) {
    printf("  overlay %u: node %d, channel %u, stream %d, %s, %s %ux%u\n", o->kernel_id, o->node,
           o->channel, o->stream,
           o->on_source == 0 ? "stream overlay"
                             : (o->source_shown != 0 ? "source, shown" : "source, hidden"),
           format_name(o->driver_format), o->width, o->height);
    printf("    at (%u, %u), anchor (%u, %u), coord_type %u\n", o->x, o->y, o->anchor_x,
           o->anchor_y, o->coord_type);
    printf(
        "    buffers: %u of %u bytes (%u sub-buffers, pitch %u), displayed %d, "
        "handed out %u, submits %u\n",
        o->buffer_count, o->buffer_size, o->subbuffers, o->pitch, o->displayed_buffer,
        o->buffers_handed_out, o->submit_count);
}

static int status(void) {
    printf("overlays: %u\n", camsim_overlay_count());
    for (uint32_t id = 1; id < CAMSIM_MAX_OVERLAYS; ++id) {
        camsim_overlay_info info;
        if (camsim_overlay_get(id, &info) == 0) {
            print_overlay(&info);
        }
    }
    uint32_t streams[64];
    const int maps = camsim_visible_map_streams(streams, 64);
    if (maps < 0) {
        return tool_cli_failure(&tool, "cannot read the visible maps");
    }
    printf("visible maps: %d\n", maps);
    for (int i = 0; i < maps && i < 64; ++i) {
        uint32_t ids[CAMSIM_MAX_OVERLAYS];
        const int count = camsim_visible_map_get(streams[i], ids, CAMSIM_MAX_OVERLAYS);
        printf("  stream %u:", streams[i]);
        for (int k = 0; k < count && k < CAMSIM_MAX_OVERLAYS; ++k) {
            printf(" %u", ids[k]);
        }
        printf("\n");
    }
    return TOOL_EXIT_OK;
}

int main(int argc, char **argv) {
    static const struct option options[] = {
        TOOL_CLI_COMMON_OPTIONS, TOOL_CLI_VERBOSE_OPTION, {NULL, 0, NULL, 0}};
    int option;
    while ((option = getopt_long(argc, argv, TOOL_CLI_SHORT "v", options, NULL)) != -1) {
        if (option != 'v') {
            return tool_cli_common_option(&tool, option, argv);
        }
        tool_cli_verbose(&tool);
    }
    if (optind != argc - 1) {
        return tool_cli_usage_error(&tool, "needs one command: reset or status");
    }
    const char *command = argv[optind];
    if (strcmp(command, "reset") == 0) {
        return camsim_reset() == 0 ? TOOL_EXIT_OK
                                   : tool_cli_failure(&tool, "cannot reset the simulated camera");
    }
    if (strcmp(command, "status") == 0) {
        return status();
    }
    return tool_cli_usage_error(&tool, "unknown command '%.64s'", command);
}
