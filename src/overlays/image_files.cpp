// Wrappers around libpictra, the reader of overlay image files.
#include <syslog.h>

#include "common/log.hpp"
#include "overlays/image_path.hpp"
#include "overlays/picture_capture.hpp"
#include "overlays/picture_snapshot.hpp"
#include "pictra.h"
#include "zanthe.h"

using zanthe::PictureSnapshot;

namespace {

// libpictra's own answers: the file cannot be read, and an argument (here
// the buffer) out of range.
constexpr int kPictureUnreadable = -1;
constexpr int kPictureDoesNotFit = -4;

const char *printable(const char *path) {
    return path != nullptr ? path : "(null)";
}

// Loads the entry's picture into `buffer` with `load(path)`.  With the entry's driver
// buffer size known, the picture is loaded from a private copy of the file
// whose size `ask_size` reads first: a file replaced or grown since the
// overlay was made is refused instead of written past the buffer.
template <typename AskSize, typename Load>
int load_within_buffer(const overlay_entry &entry, void *buffer, AskSize ask_size, Load load) {
    if (entry.desc.buffer_size == 0) {
        return load(entry.payload.image.path);
    }
    const PictureSnapshot snapshot = PictureSnapshot::of(entry.payload.image.path);
    if (!snapshot.valid()) {
        return kPictureUnreadable;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    const int sized = ask_size(snapshot.path(), &width, &height);
    if (sized < 0) {
        return sized;
    }
    const uint64_t bytes = zanthe::picture_bytes(width, height);
    if (bytes > entry.desc.buffer_size) {
        return kPictureDoesNotFit;
    }
    const int loaded = load(snapshot.path());
    zanthe::PictureSink *sink = zanthe::PictureCapture::active();
    if (loaded == 0 && sink != nullptr && snapshot.file()) {
        sink->loaded(*snapshot.file(), buffer, bytes);
    }
    return loaded;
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
    return load_within_buffer(
        *entry, buffer,
        [](const char *path, uint32_t *width, uint32_t *height) {
            return libpictra_get_overlay_dimensions(path, width, height);
        },
        [buffer](const char *path) { return libpictra_load_overlay_image(path, buffer); });
}

int ovl_load_and_scale_image(int /*fd*/, const overlay_entry *entry, uint32_t stream_width,
                             uint32_t stream_height, uint32_t scale_width, uint32_t scale_height,
                             void *buffer) {
    if (entry == nullptr || !zanthe::image_path_is_bounded(entry->payload.image.path)) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    return load_within_buffer(
        *entry, buffer,
        [&](const char *path, uint32_t *width, uint32_t *height) {
            return libpictra_get_scaled_overlay_dimensions(
                path, stream_width, stream_height, scale_width, scale_height, width, height);
        },
        [&](const char *path) {
            return libpictra_load_and_scale_overlay_image(path, stream_width, stream_height,
                                                          scale_width, scale_height, buffer);
        });
}

}  // extern "C"
