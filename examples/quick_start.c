/* Quick start: a raw overlay that the client draws itself.
 *
 *   cc -std=c11 quick_start.c $(pkg-config --cflags --libs zanthe) -o quick_start
 *   LD_PRELOAD=/path/to/libcamsim.so ./quick_start     # on the simulated camera
 *
 * A client uses the registry that the camera's set-up process made at boot
 * (on a PC: "zanthectl init"); it never makes or removes it.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <sys/mman.h>
#include <zanthe.h>

/* Reports a failed call in the library's words; true when it failed. */
static int failed(const char *call, int result) {
    if (result < 0) {
        fprintf(stderr, "quick_start: %s: %d (%s)\n", call, result, overlay_strerror(result));
    }
    return result < 0;
}

/* The driver's buffer size of an overlay, as the registry holds it: what to
 * map after an overlay_update that made a new driver overlay. */
static uint32_t buffer_size_of(int32_t handle) {
    static overlay_entry entry; /* 19 KB: not on the stack */
    uint32_t size = 0;
    overlay_table *table = overlay_table_map();
    if (table == MAP_FAILED) {
        return 0;
    }
    if (overlay_table_lock(table) == 0) {
        if (overlay_table_peek(table, handle, &entry) == 0) {
            size = entry.desc.buffer_size;
        }
        overlay_table_unlock(table);
    }
    overlay_table_unmap(table);
    return size;
}

/* Gets a free buffer, fills it with one ARGB colour and submits it. */
static int draw(int32_t handle, uint32_t buffer_size, uint32_t argb) {
    overlay_drm_info info;
    uint32_t buffer;
    if (failed("overlay_get_drm_info", overlay_get_drm_info(handle, &info)) ||
        failed("overlay_get_buffer_handle", overlay_get_buffer_handle(handle, &buffer, 0, NULL))) {
        return -1;
    }
    uint32_t *pixels = mmap(NULL, buffer_size, PROT_READ | PROT_WRITE, MAP_SHARED,
                            overlay_get_channel_fd(0), (off_t)buffer);
    if (pixels == MAP_FAILED) {
        perror("quick_start: mmap");
        return -1;
    }
    for (uint32_t y = 0; y < info.height; ++y) { /* rows are info.pitch bytes apart */
        uint32_t *row = pixels + (size_t)y * (info.pitch / 4);
        for (uint32_t x = 0; x < info.width; ++x) {
            row[x] = argb;
        }
    }
    munmap(pixels, buffer_size);
    printf("drew %ux%u, pitch %u, %u bytes\n", info.width, info.height, info.pitch, buffer_size);
    return failed("overlay_submit_buffer", overlay_submit_buffer(handle, buffer, 0, 0)) ? -1 : 0;
}

/* Draws the new overlay, shows it, moves it and gives it a new size. */
static int use(int32_t h, overlay_desc *d) {
    if (draw(h, d->buffer_size, 0x80ff8000u) != 0 ||
        failed("overlay_set_visibility", overlay_set_visibility(h, 1, 0))) {
        return -1;
    }
    d->position.x = 100; /* same size: the overlay only moves */
    if (failed("overlay_update (move)", overlay_update(h, d))) {
        return -1;
    }
    d->width = 320; /* new size: a new driver overlay with new buffers */
    if (failed("overlay_update (resize)", overlay_update(h, d))) {
        return -1;
    }
    const uint32_t size = buffer_size_of(h); /* d->buffer_size is still the old size */
    printf("resized: %u bytes a buffer\n", size);
    return size != 0 ? draw(h, size, 0xff0080ffu) : -1;
}

int main(void) {
    printf("libzanthe %s\n", overlay_version_string());
    if (!overlay_table_exists()) {
        fprintf(stderr, "quick_start: no overlay registry; make one with \"zanthectl init\"\n");
        return 1;
    }
    overlay_desc d = {0};
    d.width = 640;
    d.height = 360;
    d.buffer_count = 2;
    d.format = OVERLAY_FORMAT_ARGB8888;
    d.scale = 1.0f;
    d.position.x = 32; /* pixels; with coord_type OVERLAY_COORD_NORMALISED fractions 0..1 */
    d.position.y = 16;
    const int h = overlay_create(&d, 0 /* channel */, -1 /* every stream */, 1 /* source */);
    int status = 1;
    if (!failed("overlay_create", h)) {
        /* d now holds the driver's width, height and buffer_size. */
        printf("overlay %d: %ux%u, %u bytes a buffer\n", h, d.width, d.height, d.buffer_size);
        status = use(h, &d) == 0 ? 0 : 1;
        if (failed("overlay_destroy", overlay_destroy(h))) {
            status = 1;
        }
    }
    return status;
}
