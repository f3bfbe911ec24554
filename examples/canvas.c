/* A canvas: up to 32 texts that each stream draws into one overlay of its
 * own.  Items are added hidden and shown one by one; the canvas itself is
 * shown like any overlay.
 *
 *   LD_PRELOAD=/path/to/libcamsim.so ./canvas
 *
 * Beside a registry with stream 0 (on a PC: "zanthectl init" and "zanthectl
 * stream add 0").
 */
#include <stdbool.h>
#include <stdio.h>
#include <string.h>
#include <zanthe.h>

/* Builds a canvas with two texts, shows it, edits it and tears it down, passing call results
   through a helper that prints negative ones and reports them as 1. The canvas number from
   creation goes into each later canvas call, and the item numbers from add_text select what to
   update or remove. Once the canvas exists there is no early return, so a failure still reaches
   the destroy and deinit calls. */
static int failed(const char *call, int result) {
    if (result < 0) {
        fprintf(stderr, "canvas: %s: %d (%s)\n", call, result, overlay_strerror(result));
    }
    return result < 0;
}

static int add_text(int canvas, const char *words, float x, float y) {
    overlay_composed_text item = {0};
    item.position.x = x; /* fractions of the canvas */
    item.position.y = y;
    /* Copies at most one byte less than the array; the zeroed struct supplies the terminator, and
       longer text is cut. */
    strncpy(item.text, words, sizeof item.text - 1);
    item.font_size = 48;
    item.colors[0] = OVERLAY_COLOR_WHITE;
    item.colors[1] = OVERLAY_COLOR_BLACK;
    item.colors[2] = OVERLAY_COLOR_TRANSPARENT;
    const int id = overlay_composed_add_text(canvas, &item); /* 1..32 */
    /* The || keeps a negative id from reaching the visibility call. */
    if (failed("overlay_composed_add_text", id) ||
        failed("overlay_composed_set_overlay_visibility",
               overlay_composed_set_overlay_visibility(canvas, id, true))) {
        return -1;
    }
    return id;
}

int main(void) {
    if (!overlay_table_exists()) {
        fprintf(stderr, "canvas: no overlay registry; make one with \"zanthectl init\"\n");
        return 1;
    }
    const int c =
        overlay_composed_canvas_create(0 /* channel */, 0 /* stream */, false, 1920, 1080);
    if (failed("overlay_composed_canvas_create", c)) {
        return 1;
    }
    int status = 1;
    const int entrance = add_text(c, "Entrance", 0.05f, 0.05f);
    const int clock = add_text(c, "%H:%M:%S", 0.05f, 0.90f);
    if (entrance > 0 && clock > 0 &&
        !failed("overlay_set_visibility", overlay_set_visibility(c, 1, 0))) {
        printf("canvas %d: items %d and %d, %d in all\n", c, entrance, clock,
               overlay_composed_get_nbr_overlays(c));
        /* Edits change the canvas in place. */
        overlay_composed_text moved = {0};
        moved.position.x = 0.70f;
        moved.position.y = 0.05f;
        strcpy(moved.text, "Entrance (east)");
        moved.font_size = 48;
        moved.colors[0] = OVERLAY_COLOR_RED;
        status = failed("overlay_composed_update_text",
                        overlay_composed_update_text(c, entrance, &moved)) ||
                 failed("overlay_composed_remove_text", overlay_composed_remove_text(c, clock));
        printf("after the edits: %d in all\n", overlay_composed_get_nbr_overlays(c));
    }
    if (failed("overlay_composed_canvas_destroy", overlay_composed_canvas_destroy(c))) {
        status = 1;
    }
    return status;
}
