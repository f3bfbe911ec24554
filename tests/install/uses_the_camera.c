/* A client test against the installed simulated camera: what the library
 * makes is what the driver holds. */
#include <camsim.h>
#include <stdio.h>
#include <zanthe.h>

int main(void) {
    if (camsim_reset() != 0 || overlay_init(NULL) != 0) {
        fprintf(stderr, "no simulated camera\n");
        return 1;
    }
    overlay_desc d = {0};
    d.width = 64;
    d.height = 32;
    d.buffer_count = 1;
    d.format = OVERLAY_FORMAT_ARGB8888;
    const int h = overlay_create(&d, 0, -1, 1);
    camsim_overlay_info info;
    const int ok = h > 0 && camsim_overlay_count() == 1 && camsim_overlay_get(1, &info) == 0 &&
                   info.width == 64 && info.buffer_size == 64 * 32 * 4;
    overlay_destroy(h);
    overlay_deinit();
    if (!ok || camsim_overlay_count() != 0) {
        fprintf(stderr, "the driver does not hold what the library made\n");
        return 1;
    }
    return 0;
}
