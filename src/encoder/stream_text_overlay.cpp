// A stream's own kernel overlay for a text: laid out at the stream's size,
// made, drawn and placed.
#include <sys/mman.h>

#include <cstring>

#include "common/log.hpp"
#include "encoder/encoder_internal.hpp"
#include "overlays/text_resources.hpp"
#include "zanthe.h"

using namespace zanthe::encoder;

namespace {

// oc_overlay_create's success that needs no first drawing.
constexpr int kCreatedNoDrawing = 3;

// Bytes the renderer writes for `shape` in `render_format`; 0 for a format
// it cannot draw into a driver buffer.
uint64_t drawing_bytes(const glyphcast_shape &shape, int32_t render_format) {
    const uint64_t width = static_cast<uint64_t>(shape.text_width);
    const uint64_t height = static_cast<uint64_t>(shape.text_height);
    switch (render_format) {
        case GLYPHCAST_FORMAT_PAL4:
            return (width + 1) / 2 * height;
        case GLYPHCAST_FORMAT_PAL8:
            return width * height;
        case GLYPHCAST_FORMAT_ARGB32:
            return static_cast<uint64_t>(shape.area_width) *
                   static_cast<uint64_t>(shape.area_height) * 4;
        default:
            return 0;
    }
}

// A kernel overlay this call made, destroyed unless kept.
class MadeOverlay {
  public:
    MadeOverlay(overlay_entry &entry, int fd) : entry_(&entry), fd_(fd) {}
    MadeOverlay(const MadeOverlay &) = delete;
    MadeOverlay &operator=(const MadeOverlay &) = delete;
    ~MadeOverlay() {
        if (entry_ != nullptr) {
            oc_overlay_destroy(entry_, fd_);
            entry_->kernel_id = 0;
        }
    }
    void keep() { entry_ = nullptr; }

  private:
    overlay_entry *entry_;
    int fd_;
};

// Fetches a buffer, draws the shape and submits it; false when no buffer
// could be had or the drawing failed (the buffer then goes back undrawn).
bool draw(overlay_entry &entry, int fd, glyphcast_context *render_context,
          const overlay_stream_context *context, const overlay_text_desc &desc,
          glyphcast_shape &shape) {
    uint32_t handle = 0;
    void *buffer = oc_get_overlay_buffer_internal(&entry, &handle, fd);
    if (buffer == nullptr || buffer == MAP_FAILED) {
        return false;
    }
    const uint64_t needed = drawing_bytes(shape, glyphcast_get_format(render_context));
    if (needed == 0 || needed > entry.desc.buffer_size ||
        oc_render_text(buffer, &desc, render_context, context, desc.text, &shape) != 0) {
        oc_submit_overlay_buffer_internal(&entry, buffer, handle, 0, fd);
        ZLOG_ERR("libzanthe: Could not render text\n");
        return false;
    }
    oc_submit_overlay_buffer_internal(&entry, buffer, handle, 0, fd);
    return true;
}

// The description at entry offset 40: the description, then the text part.
void store_text_desc(overlay_entry &entry, const overlay_text_desc &desc) {
    std::memcpy(&entry.desc, &desc.desc, sizeof(desc.desc));
    std::memcpy(&entry.payload.text, desc.text, sizeof(overlay_text_part));
}

}  // namespace

extern "C" {

int _create_text_overlay(int fd, glyphcast_context *render_context,
                         const overlay_stream_context *context, overlay_text_desc *text_desc,
                         overlay_entry *entry, int32_t *kernel_id) {
    if (render_context == nullptr) {
        ZLOG_ERR("libzanthe: render_context must be provided\n");
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (entry == nullptr) {
        ZLOG_ERR("libzanthe: ovl_meta must be provided\n");
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (text_desc == nullptr) {
        ZLOG_ERR("libzanthe: ovl_text must be provided\n");
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (kernel_id == nullptr) {
        ZLOG_ERR("libzanthe: ovl_id must not be null\n");
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (context == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;  // the stream's size is needed
    }

    // Worked on as a copy: the description may be the entry's own.
    overlay_text_desc desc;
    std::memcpy(&desc, text_desc, sizeof(desc));
    desc.text[OVERLAY_TEXT_SIZE - 1] = '\0';
    zanthe::Shape shape;
    shape.reset(_text_to_shape(render_context, desc.text, desc.font_size, desc.font_size_mode,
                               context->width, context->height));
    if (!shape || shape.get()->text_width < 0 || shape.get()->text_height < 0) {
        ZLOG_ERR("libzanthe: Failed to create shape\n");
        return OVERLAY_ERR_GENERAL;
    }
    const auto text_width = static_cast<uint32_t>(shape.get()->text_width);
    const auto text_height = static_cast<uint32_t>(shape.get()->text_height);
    desc.desc.buffer_count = 1;
    desc.desc.create_param = 0;
    desc.desc.width = text_width;
    desc.desc.height = text_height;
    desc.desc.scale = 1.0f;
    std::memmove(text_desc, &desc, sizeof(desc));
    // The overlay is made from the description it will show.
    store_text_desc(*entry, desc);
    entry->width = text_width;
    entry->height = text_height;
    entry->channel = context->channel;
    entry->stream = static_cast<int32_t>(context->stream);

    const int created = oc_overlay_create(entry, fd);
    if (created < 0) {
        ZLOG_ERR("libzanthe: Could not create overlay buffer\n");
        return created;
    }
    const int32_t made_id = entry->kernel_id;
    if (created != kCreatedNoDrawing) {
        // An overlay that could not be drawn would show whatever its buffer
        // held: it goes again, and the entry names none.
        MadeOverlay made(*entry, fd);
        if (!draw(*entry, fd, render_context, context, desc, *shape.get())) {
            return OVERLAY_ERR_GENERAL;
        }
        made.keep();
    }
    if (entry->desc.position.timestamp[0] != 0 || entry->desc.position.timestamp[1] != 0) {
        oc_set_overlay_position_ts(entry, fd, entry->desc.position.timestamp[0],
                                   entry->desc.position.timestamp[1]);
    }
    *kernel_id = made_id;
    return 0;
}

}  // extern "C"
