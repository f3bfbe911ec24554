/* PNG output of composed frames. */
#include <errno.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "camsim.h"

/* Standard output is flushed, not closed: the caller may write more to it. */
static int finish(FILE *file) {
    /* Buffered output may fail only at this point, so the result decides whether the image was
       really written. */
    return file == stdout ? fflush(file) : fclose(file);
}

int camsim_write_png(const char *path, const uint32_t *argb, uint32_t width, uint32_t height) {
    if (path == NULL || argb == NULL || width == 0 || height == 0 || width > 65535 ||
        height > 65535) {
        errno = EINVAL;
        return -1;
    }
    FILE *file = strcmp(path, "-") == 0 ? stdout : fopen(path, "wb");
    if (file == NULL) {
        return -1;
    }
    png_bytep row = malloc((size_t)width * 4);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png != NULL ? png_create_info_struct(png) : NULL;
    /* One exit serves all three allocations: free accepts null, and so does
       png_destroy_write_struct for a missing png or info. */
    if (row == NULL || info == NULL) {
        png_destroy_write_struct(&png, &info);
        free(row);
        finish(file);
        errno = ENOMEM;
        return -1;
    }
    /* libpng reports errors by jumping back here. The pointers released below are set before this
       point and not changed after it, which keeps their values defined after the jump. */
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        free(row);
        finish(file);
        /* Set last, since finishing the file may change errno. */
        errno = EIO;
        return -1;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t *line = argb + (size_t)y * width;
        for (uint32_t x = 0; x < width; ++x) {
            /* Reorders each pixel from ARGB to the RGBA byte order of PNG, independent of the
               host's byte order: 0x80ff2010 becomes ff, 20, 10, 80. */
            row[4 * x + 0] = (png_byte)(line[x] >> 16);
            row[4 * x + 1] = (png_byte)(line[x] >> 8);
            row[4 * x + 2] = (png_byte)line[x];
            row[4 * x + 3] = (png_byte)(line[x] >> 24);
        }
        png_write_row(png, row);
    }
    png_write_end(png, NULL);
    png_destroy_write_struct(&png, &info);
    free(row);
    /* A failed final flush or close makes the whole call fail, with errno left from it. */
    return finish(file) == 0 ? 0 : -1;
}
