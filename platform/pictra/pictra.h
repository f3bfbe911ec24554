/*
 * libpictra: overlay image files (header "og").
 *
 * The file format is specified in pictra/FORMAT.md.  Loaded pixels are written
 * as a driver buffer of overlay format 12 holds them: 32-bit words, alpha in
 * bits 24..31, red 16..23, green 8..15, blue 0..7, little-endian, rows from
 * the top, pitch = 4 * width.
 *
 * Every call returns 0 (or true) on success and a negative value on failure:
 * -1 the file cannot be opened or read, -2 it is not an overlay image file,
 * -3 it is truncated or claims a size its bytes do not hold, -4 an argument is
 * null or out of range.
 */
#ifndef PICTRA_H
#define PICTRA_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* True when `path` names a valid, scalable overlay image file. */
bool libpictra_is_scalable(const char *path);

/* The picture's own size. */
int libpictra_get_overlay_dimensions(const char *path, uint32_t *width, uint32_t *height);

/*
 * The size at which the picture is drawn into a stream of stream_width x
 * stream_height: a scalable file scales its size by the ratio of the stream
 * to its reference size (see FORMAT.md); scale_width and scale_height, when
 * not 0, bound the result.  A plain file keeps its own size.
 */
int libpictra_get_scaled_overlay_dimensions(const char *path, uint32_t stream_width,
                                            uint32_t stream_height, uint32_t scale_width,
                                            uint32_t scale_height, uint32_t *width,
                                            uint32_t *height);

/* Writes the picture at its own size into `buffer` (4 * width * height bytes). */
int libpictra_load_overlay_image(const char *path, void *buffer);

/*
 * Writes the picture at the scaled size of libpictra_get_scaled_overlay_dimensions
 * into `buffer` (4 * scaled width * scaled height bytes).
 */
int libpictra_load_and_scale_overlay_image(const char *path, uint32_t stream_width,
                                           uint32_t stream_height, uint32_t scale_width,
                                           uint32_t scale_height, void *buffer);

/*
 * As the two calls above, refusing with -4 (and writing nothing) when the
 * picture needs more than buffer_size bytes, e.g. because the file was
 * replaced after its size was asked.
 */
int libpictra_load_overlay_image_bounded(const char *path, void *buffer, size_t buffer_size);
int libpictra_load_and_scale_overlay_image_bounded(const char *path, uint32_t stream_width,
                                                   uint32_t stream_height, uint32_t scale_width,
                                                   uint32_t scale_height, void *buffer,
                                                   size_t buffer_size);

#ifdef __cplusplus
}
#endif

#endif /* PICTRA_H */
