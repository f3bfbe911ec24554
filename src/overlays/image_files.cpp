// Wrappers around libpictra, the reader of overlay image files.
#include <syslog.h>

#include "common/log.hpp"
#include "overlays/image_path.hpp"
#include "pictra.h"
#include "zanthe.h"

namespace {

const char *printable(const char *path) {
    return path != nullptr ? path : "(null)";
}

}  // namespace

extern "C" {

int ovl_is_scalable(const char *path) {
    return libpictra_is_scalable(path) ? 1 : 0;
}

int ovl_get_dimensions(const char *path, uint32_t *width, uint32_t *height) {
    return libpictra_get_overlay_dimensions(path, width, height);
}

int ovl_get_scalable_dimensions(const char *path, uint32_t *width, uint32_t *height) {
    if (ovl_get_dimensions(path, width, height) < 0) {
        // A path field need not end with a zero byte: at most its 512 bytes are printed.
        ZLOG_ERR("Could not read from file %.512s\n", printable(path));
        return OVERLAY_ERR_GENERAL;
    }
    return OVERLAY_OK;
}

int ovl_get_scaled_dimensions(const char *path, uint32_t stream_width, uint32_t stream_height,
                              uint32_t scale_width, uint32_t scale_height, uint32_t *width,
                              uint32_t *height) {
    return libpictra_get_scaled_overlay_dimensions(path, stream_width, stream_height, scale_width,
                                                   scale_height, width, height);
}

// The entry may be a copy of a shared-table entry: its path is bounded first.
int ovl_load_image(int /*fd*/, const overlay_entry *entry, void *buffer) {
    if (entry == nullptr || !zanthe::image_path_is_bounded(entry->payload.image.path)) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    // The buffer is the entry's driver buffer: a file replaced since its size
    // was asked must not write past it.
    if (entry->desc.buffer_size != 0) {
        return libpictra_load_overlay_image_bounded(entry->payload.image.path, buffer,
                                                    entry->desc.buffer_size);
    }
    return libpictra_load_overlay_image(entry->payload.image.path, buffer);
}

int ovl_load_and_scale_image(int /*fd*/, const overlay_entry *entry, uint32_t stream_width,
                             uint32_t stream_height, uint32_t scale_width, uint32_t scale_height,
                             void *buffer) {
    if (entry == nullptr || !zanthe::image_path_is_bounded(entry->payload.image.path)) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (entry->desc.buffer_size != 0) {
        return libpictra_load_and_scale_overlay_image_bounded(
            entry->payload.image.path, stream_width, stream_height, scale_width, scale_height,
            buffer, entry->desc.buffer_size);
    }
    return libpictra_load_and_scale_overlay_image(entry->payload.image.path, stream_width,
                                                  stream_height, scale_width, scale_height, buffer);
}

}  // extern "C"
