/* A picture from an overlay image file (make one with png2ovl).  Each stream
 * that shows it loads the pixels itself, at its own resolution.
 *
 *   LD_PRELOAD=/path/to/libcamsim.so ./picture logo.ovl
 *
 * Beside a registry with stream 0 (on a PC: "zanthectl init" and "zanthectl
 * stream add 0").
 */
#include <stdio.h>
#include <zanthe.h>

static int failed(const char *call, int result) {
    if (result < 0) {
        fprintf(stderr, "picture: %s: %d (%s)\n", call, result, overlay_strerror(result));
    }
    return result < 0;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: picture FILE.ovl\n");
        return 2;
    }
    if (!overlay_table_exists()) {
        fprintf(stderr, "picture: no overlay registry; make one with \"zanthectl init\"\n");
        return 1;
    }
    overlay_image_desc d = {0};
    d.desc.position.x = 100; /* pixels, or fractions with coord_type 2 */
    d.desc.position.y = 40;
    /* The path must end inside its 512 bytes. */
    if (snprintf(d.path, sizeof d.path, "%s", argv[1]) >= (int)sizeof d.path) {
        fprintf(stderr, "picture: path too long\n");
        return 2;
    }
    const int h = overlay_image_create(&d, 0 /* channel */, 0 /* stream */, 0 /* not source */);
    if (failed("overlay_image_create", h)) {
        return 1;
    }
    /* The stored description comes back: the picture's size from its file. */
    printf("picture %d: %ux%u pixels, %s\n", h, d.desc.width, d.desc.height,
           ovl_is_scalable(d.path) == 1 ? "scalable" : "plain");
    int status = failed("overlay_set_visibility", overlay_set_visibility(h, 1, 0));
    if (failed("overlay_image_destroy", overlay_image_destroy(h))) {
        status = 1;
    }
    return status == 0 ? 0 : 1;
}
