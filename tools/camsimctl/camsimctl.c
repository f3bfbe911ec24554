/* camsimctl: resets the simulated camera or prints its state.  The camera's
 * state lives in shared memory and outlives every process that used it.
 *
 *   camsimctl reset | status [--json]
 */
#include <jansson.h>
#include <math.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "camsim.h"
#include "tool_cli.h"

/* Resets the simulated camera or reports its state, as plain text or as one JSON object. A status
   run probes the overlay ids in turn, then reads the visible map of each stream listed; the text
   form prints as it goes, while the JSON form gathers arrays and writes them in one piece at the
   end. Both forms take positions from the same conversion, which turns driver units back into the
   short fractions a user would type. Nothing is kept between runs here: the state belongs to the
   camsim library, and the command line is checked before that state is touched. */
static const tool_cli tool = {
    "camsimctl", "camsimctl [OPTION]... reset|status",
    "Controls the simulated camera, whose state outlives every process.\n"
    "  reset    destroy every overlay and buffer, empty the request log, clear\n"
    "           every fault and return the configuration to its defaults\n"
    "  status   print the live overlays with their buffers, and the visible\n"
    "           map of every stream; positions as the tools take them: pixels,\n"
    "           or fractions 0..1 of the picture (the driver's 1/16384 units),\n"
    "           anchors as fractions of the overlay's size\n"
    "  -j, --json     status as a JSON object\n"
    "  -v, --verbose  also show the library's messages on standard error\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"};

/* The driver's units of a normalised coordinate: 1/16384 of the picture. */
enum { NORMALISED_UNITS = 16384 };

static const char *format_name(uint32_t code) {
    static const char *const names[] = {"R1",       "R4",       "NV12",    "R8",
                                        "ARGB1555", "ARGB4444", "ARGB8888"};
    /* The driver's code is the index, so 2 gives NV12 and 6 gives ARGB8888; from 7 on the bound
       keeps the lookup inside the table. The order of the names must therefore follow the codes. */
    return code < sizeof names / sizeof names[0] ? names[code] : "unknown";
}

/* What the library sends the driver for fraction `a`: a coordinate (scale
 * 16384, rounded down to even) or an anchor offset (scale the overlay's
 * side). */
static uint32_t driver_units(double a, uint32_t scale, bool coordinate) {
    /* Worked out in float, not double, because fraction_of compares the result for equality;
       another precision could truncate to a neighbouring unit. */
    const float scaled = (float)scale * (float)a;
    /* Converting a float of 2^32 or more to uint32_t is undefined in C, so such values are capped
       first. */
    const uint32_t units = scaled >= 4294967296.0f ? UINT32_MAX : (uint32_t)scaled;
    return coordinate ? units & ~1u : units;
}

/* The shortest fraction with at most six decimals that the tools turn into
 * `units` again, so that "0.1" reads as 0.1 and not 0.0999755859375. */
static double fraction_of(uint32_t units, uint32_t scale, bool coordinate) {
    /* An overlay side of 0 would make the division below meaningless, so its anchor reads as 0. */
    if (scale == 0) {
        return 0;
    }
    const double exact = (double)units / scale;
    double power = 1;
    /* Tries 0 to 6 decimals, with power at 10^digits, and takes the first rounding that maps back.
       For 1638 of 16384 the exact value is 0.09997...; no decimals give 0, which maps to 0, and
       one decimal gives 0.1, which maps to 1638.4, cut to 1638, so 0.1 is returned. */
    for (int digits = 0; digits <= 6; ++digits, power *= 10) {
        const double a = floor(exact * power + 0.5) / power;
        if (driver_units(a, scale, coordinate) == units) {
            return a;
        }
    }
    /* Reached when no short fraction maps back, as with an odd coordinate: driver_units clears the
       lowest bit, so its result cannot equal an odd value. */
    return exact;
}

struct place {
    double x, y;   /* pixels, or fractions of the picture when normalised */
    double ax, ay; /* fractions of the overlay's size */
    bool normalised;
};

static struct place place_of(const camsim_overlay_info *o) {
    struct place p;
    /* Type 2 marks normalised coordinates; any other type is passed through as pixels. */
    p.normalised = o->coord_type == 2;
    p.x = p.normalised ? fraction_of(o->x, NORMALISED_UNITS, true) : o->x;
    p.y = p.normalised ? fraction_of(o->y, NORMALISED_UNITS, true) : o->y;
    /* Anchors are measured against the overlay's own sides whatever the coordinate type, and
       without rounding to even: 960 of a width of 1920 reads as 0.5. */
    p.ax = fraction_of(o->anchor_x, o->width, false);
    p.ay = fraction_of(o->anchor_y, o->height, false);
    return p;
}

static void print_overlay(const camsim_overlay_info *o) {
    const struct place p = place_of(o);
    printf("  overlay %u: node %d, channel %u, stream %d, %s, %s %ux%u\n", o->kernel_id, o->node,
           o->channel, o->stream,
           o->on_source == 0 ? "stream overlay"
                             : (o->source_shown != 0 ? "source, shown" : "source, hidden"),
           format_name(o->driver_format), o->width, o->height);
    printf("    at %g,%g (%s), anchor %g,%g (of its size)\n", p.x, p.y,
           p.normalised ? "fractions of the picture" : "pixels", p.ax, p.ay);
    printf(
        "    buffers: %u of %u bytes (%u sub-buffers, pitch %u), displayed %d, "
        "handed out %u, submits %u\n",
        o->buffer_count, o->buffer_size, o->subbuffers, o->pitch, o->displayed_buffer,
        o->buffers_handed_out, o->submit_count);
}

static json_t *overlay_json(const camsim_overlay_info *o) {
    const struct place p = place_of(o);
    return json_pack(
        "{s:I, s:i, s:I, s:i, s:b, s:b, s:s, s:I, s:I,"
        " s:{s:f, s:f, s:b}, s:{s:f, s:f},"
        " s:{s:I, s:I, s:I, s:I, s:I},"
        " s:{s:I, s:I, s:I, s:I, s:i, s:I, s:I}}",
        "kernel_id", (json_int_t)o->kernel_id, "node", o->node, "channel", (json_int_t)o->channel,
        "stream", o->stream, "on_source", o->on_source != 0, "source_shown", o->source_shown != 0,
        "format", format_name(o->driver_format), "width", (json_int_t)o->width, "height",
        (json_int_t)o->height, "at", "x", p.x, "y", p.y, "normalised", p.normalised, "anchor", "x",
        p.ax, "y", p.ay, "driver", "x", (json_int_t)o->x, "y", (json_int_t)o->y, "anchor_x",
        (json_int_t)o->anchor_x, "anchor_y", (json_int_t)o->anchor_y, "coord_type",
        (json_int_t)o->coord_type, "buffers", "count", (json_int_t)o->buffer_count, "bytes",
        (json_int_t)o->buffer_size, "sub_buffers", (json_int_t)o->subbuffers, "pitch",
        (json_int_t)o->pitch, "displayed", o->displayed_buffer, "handed_out",
        (json_int_t)o->buffers_handed_out, "submits", (json_int_t)o->submit_count);
}

static int status(bool as_json) {
    /* Created in text mode too, where it stays empty and is released at the end. */
    json_t *overlays = json_array();
    if (!as_json) {
        printf("overlays: %u\n", camsim_overlay_count());
    }
    /* Ids start at 1 and may have gaps, so an id that cannot be read is skipped rather than ending
       the loop. */
    for (uint32_t id = 1; id < CAMSIM_MAX_OVERLAYS; ++id) {
        camsim_overlay_info info;
        if (camsim_overlay_get(id, &info) != 0) {
            continue;
        }
        if (as_json) {
            json_array_append_new(overlays, overlay_json(&info));
        } else {
            print_overlay(&info);
        }
    }
    uint32_t streams[64];
    const int maps = camsim_visible_map_streams(streams, 64);
    /* In text mode the overlays are already printed by now; in JSON mode nothing has been written
       yet. */
    if (maps < 0) {
        json_decref(overlays);
        return tool_cli_failure(&tool, "cannot read the visible maps");
    }
    json_t *visible_maps = json_array();
    if (!as_json) {
        printf("visible maps: %d\n", maps);
    }
    /* The count is held to the array's 64 entries whatever the library returns, though the printed
       total is the returned number. */
    for (int i = 0; i < maps && i < 64; ++i) {
        uint32_t ids[CAMSIM_MAX_OVERLAYS];
        const int count = camsim_visible_map_get(streams[i], ids, CAMSIM_MAX_OVERLAYS);
        json_t *listed = json_array();
        if (!as_json) {
            printf("  stream %u:", streams[i]);
        }
        /* A count of zero or less leaves the list empty, and the stream is still reported. */
        for (int k = 0; k < count && k < CAMSIM_MAX_OVERLAYS; ++k) {
            if (as_json) {
                json_array_append_new(listed, json_integer(ids[k]));
            } else {
                printf(" %u", ids[k]);
            }
        }
        if (!as_json) {
            printf("\n");
        }
        /* Done in both modes because the o format hands the reference to listed over to the new
           object; visible_maps then owns it and frees it. */
        json_array_append_new(visible_maps, json_pack("{s:I, s:o}", "stream",
                                                      (json_int_t)streams[i], "overlays", listed));
    }
    if (as_json) {
        /* The document takes over both arrays, so releasing it releases everything gathered above. */
        json_t *document =
            json_pack("{s:o, s:o}", "overlays", overlays, "visible_maps", visible_maps);
        /* Nine significant digits print 0.1 as 0.1; the default of 17 would show
           0.10000000000000001 and undo the work of fraction_of. */
        char *text =
            json_dumps(document, JSON_INDENT(2) | JSON_PRESERVE_ORDER | JSON_REAL_PRECISION(9));
        json_decref(document);
        /* A document that could not be built also ends here, as json_dumps returns NULL for a NULL
           value. */
        if (text == NULL) {
            return tool_cli_failure(&tool, "cannot write the JSON document");
        }
        printf("%s\n", text);
        free(text);
    } else {
        json_decref(overlays);
        json_decref(visible_maps);
    }
    return TOOL_EXIT_OK;
}

int main(int argc, char **argv) {
    static const struct option options[] = {TOOL_CLI_COMMON_OPTIONS,
                                            TOOL_CLI_VERBOSE_OPTION,
                                            {"json", no_argument, NULL, 'j'},
                                            {NULL, 0, NULL, 0}};
    bool as_json = false;
    int option;
    while ((option = getopt_long(argc, argv, TOOL_CLI_SHORT "vj", options, NULL)) != -1) {
        if (option == 'j') {
            as_json = true;
        } else if (option == 'v') {
            tool_cli_verbose(&tool);
        } else {
            return tool_cli_common_option(&tool, option, argv);
        }
    }
    if (optind != argc - 1) {
        return tool_cli_usage_error(&tool, "needs one command: reset or status");
    }
    const char *command = argv[optind];
    if (strcmp(command, "reset") == 0) {
        /* Refused before the reset, so a mistaken command line leaves the camera's state alone. */
        if (as_json) {
            return tool_cli_usage_error(&tool, "--json goes with status");
        }
        return camsim_reset() == 0 ? TOOL_EXIT_OK
                                   : tool_cli_failure(&tool, "cannot reset the simulated camera");
    }
    if (strcmp(command, "status") == 0) {
        return status(as_json);
    }
    return tool_cli_usage_error(&tool, "unknown command '%.64s'", command);
}
