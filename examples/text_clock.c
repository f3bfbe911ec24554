/* A clock: a text overlay whose modifiers the library expands each time the
 * text is drawn ("%H:%M:%S" is the time of day, as strftime writes it).
 *
 *   LD_PRELOAD=/path/to/libcamsim.so ./text_clock [SECONDS]
 *
 * Beside a registry the set-up process made (on a PC: "zanthectl init").
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <zanthe.h>

static int failed(const char *call, int result) {
    if (result < 0) {
        fprintf(stderr, "text_clock: %s: %d (%s)\n", call, result, overlay_strerror(result));
    }
    return result < 0;
}

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 3;
    if (seconds < 0 || seconds > 3600) {
        fprintf(stderr, "usage: text_clock [SECONDS 0..3600]\n");
        return 2;
    }
    if (!overlay_table_exists()) {
        fprintf(stderr, "text_clock: no overlay registry; make one with \"zanthectl init\"\n");
        return 1;
    }
    overlay_text_desc text = {0};
    strcpy(text.text, "Camera 1  %Y-%m-%d %H:%M:%S");
    text.font_size = 48;                  /* within the capability limits (16..200 by default) */
    text.colors[0] = OVERLAY_COLOR_WHITE; /* glyphs */
    text.colors[1] = OVERLAY_COLOR_BLACK; /* outline */
    text.colors[2] = OVERLAY_COLOR_TRANSLUCENT_BLACK; /* box behind the text */
    text.desc.position.x = 64;
    text.desc.position.y = 48;
    /* A source text is drawn into its own driver overlay at once. */
    const int h = overlay_text_create(&text, 0 /* channel */, -1 /* every stream */, 1);
    if (failed("overlay_text_create", h)) {
        return 1;
    }
    /* The stored description comes back: the size the text was laid out at. */
    printf("clock %d: %ux%u pixels\n", h, text.desc.width, text.desc.height);
    int status = failed("overlay_set_visibility", overlay_set_visibility(h, 1, 0));
    for (int i = 0; i < seconds && status == 0; ++i) {
        const struct timespec second = {1, 0};
        nanosleep(&second, NULL);
        /* The template holds modifiers, so every update draws it anew. */
        status = failed("overlay_text_update", overlay_text_update(h, &text, 0));
    }
    if (failed("overlay_text_destroy", overlay_text_destroy(h))) {
        status = 1;
    }
    return status == 0 ? 0 : 1;
}
