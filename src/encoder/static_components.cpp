// The overlays a stream draws for itself after a refresh (texts at the
// stream's resolution, pictures, canvases at the stream's full size), and the
// numbering of an encode request's overlay id slots.
#include <cstdint>

#include "common/log.hpp"
#include "driver/buffer_lease.hpp"
#include "driver/driver_overlay.hpp"
#include "encoder/context_state.hpp"
#include "encoder/encoder_internal.hpp"
#include "encoder/rendering_cache.hpp"
#include "glyphcast.h"
#include "overlays/text_resources.hpp"
#include "zanthe.h"

namespace {

using zanthe::RenderContext;
using zanthe::driver::BufferLease;
using zanthe::driver::DriverOverlay;
using zanthe::encoder::ContextState;
using zanthe::encoder::kLocalSlots;
using zanthe::encoder::state_of;

// The running number of the request's overlay id slots.
class RequestNumbering {
  public:
    explicit RequestNumbering(overlay_encode_request *request) : request_(request) {}

    // Takes the next number; writes `kernel_id` there when it names an overlay.
    void take(int32_t kernel_id) {
        if (kernel_id > 0) {
            o_encode_set_overlay_id(request_, next_, static_cast<uint32_t>(kernel_id));
        }
        ++next_;
    }

  private:
    overlay_encode_request *request_;
    int32_t next_ = 0;
};

// Makes the stream's own overlay of a text; true when the local copy names it.
bool make_text(const overlay_stream_context &context, overlay_entry &entry) {
    const RenderContext render_context(GLYPHCAST_FORMAT_PAL4);
    if (!render_context) {
        ZLOG_ERR("Failed to create render context for scaled text overlay\n");
        return false;
    }
    int32_t kernel_id = 0;
    if (_create_text_overlay(context.fd, render_context.get(), &context,
                             zanthe::encoder::text_desc_of(entry), &entry, &kernel_id) != 0) {
        ZLOG_ERR("Failed to create scaled text overlay\n");
        return false;
    }
    entry.kernel_id = kernel_id;
    return true;
}

// Asks the picture's size for this stream into the description; false when
// it cannot be read (not logged here).
bool picture_size(const overlay_stream_context &context, overlay_entry &entry) {
    overlay_desc &desc = entry.desc;
    const char *path = entry.payload.image.path;
    if (entry.type == OVERLAY_TYPE_SCALABLE_IMAGE) {
        return ovl_get_scaled_dimensions(path, context.width, context.height,
                                         context.image_scale_width, context.image_scale_height,
                                         &desc.width, &desc.height) >= 0;
    }
    return ovl_get_dimensions(path, &desc.width, &desc.height) == 0;
}

// Loads the picture into a fetched buffer (or copies what the context kept
// of the same file) and submits it; false on failure (the buffer goes back
// to the driver all the same).
bool load_picture(const overlay_stream_context &context, int32_t handle,
                  const overlay_entry &entry) {
    BufferLease buffer = BufferLease::fetch(entry, context.fd);
    if (!buffer.held()) {
        return false;
    }
    ContextState *state = state_of(&context);
    const int loaded =
        state != nullptr
            ? state->renderings.load_picture(handle, entry, context, buffer.data(), buffer.size())
            : zanthe::encoder::load_picture_file(entry, context, buffer.data());
    if (loaded != 0) {
        return false;
    }
    return buffer.submit() == 0;
}

// Makes the picture's overlay and loads the picture; true when it reached
// the driver.  An overlay that did not is destroyed again.
bool create_and_load(const overlay_stream_context &context, int32_t handle, overlay_entry &entry) {
    const int created = oc_overlay_create(&entry, context.fd);
    DriverOverlay overlay = DriverOverlay::of_entry(entry, context.fd);
    // A positive result is no overlay this stream can draw into either.
    if (created != 0) {
        ZLOG_ERR("Could not allocate image overlay color part in HW\n");
        return false;
    }
    if (!load_picture(context, handle, entry)) {
        return false;
    }
    overlay.keep();
    return true;
}

// Makes the stream's own overlay of a picture; the local copy names it only
// when it could be made and loaded.
void make_picture(const overlay_stream_context &context, int32_t handle, overlay_entry &entry) {
    entry.stream = static_cast<int32_t>(context.stream);
    entry.kernel_id = 0;
    if (!picture_size(context, entry)) {
        return;
    }
    entry.desc.buffer_count = 1;
    entry.desc.scale = 1.0f;
    entry.desc.create_param = 0;
    entry.width = entry.desc.width;
    entry.height = entry.desc.height;
    entry.channel = context.channel;
    if (!create_and_load(context, handle, entry)) {
        entry.kernel_id = 0;
    }
}

// Draws the canvas into its new overlay, or copies the drawing the context
// kept of the same texts.
int draw_canvas(const overlay_stream_context &context, int32_t handle, const overlay_entry &entry) {
    ContextState *state = state_of(&context);
    return state != nullptr ? state->renderings.draw_canvas(handle, entry, context)
                            : oc_render_composed_text(&entry, &context);
}

// Makes the canvas's overlay and draws it; false when an overlay was made
// but could not be drawn (it is destroyed again).
bool create_and_draw(const overlay_stream_context &context, int32_t handle, overlay_entry &entry) {
    if (oc_overlay_create(&entry, context.fd) < 0) {
        ZLOG_ERR("Unable to create composed overlay canvas\n");
        return true;  // nothing was made: nothing to take back
    }
    DriverOverlay overlay = DriverOverlay::of_entry(entry, context.fd);
    if (draw_canvas(context, handle, entry) < 0) {
        ZLOG_ERR("Unable to render composed overlay\n");
        return false;
    }
    overlay.keep();
    return true;
}

// Makes and draws the canvas's overlay at the stream's full size.
void make_canvas(const overlay_stream_context &context, int32_t handle, overlay_entry &entry) {
    overlay_composed_set_canvas_size(&context, &entry);
    entry.kernel_id = 0;
    if (!create_and_draw(context, handle, entry)) {
        entry.kernel_id = 0;
    }
}

}  // namespace

extern "C" ZANTHE_API void _render_static_components(overlay_stream_context *context,
                                                     overlay_encode_request *request,
                                                     uint32_t rebuild) {
    if (context == nullptr || context->local_overlays == nullptr || request == nullptr) {
        return;
    }
    RequestNumbering numbering(request);
    for (int32_t i = 0; i < kLocalSlots; ++i) {
        o_encode_set_overlay_id(request, i, 0);
        overlay_table_slot &slot = context->local_overlays[i];
        if (slot.in_use == 0) {
            continue;
        }
        overlay_entry &entry = slot.entry;
        const bool has_handle = context->overlay_handles[i] > 0;
        switch (entry.type) {
            case OVERLAY_TYPE_TEXT:
                if (rebuild != 0 && !make_text(*context, entry)) {
                    break;
                }
                numbering.take(has_handle ? entry.kernel_id : 0);
                break;
            case OVERLAY_TYPE_MODIFIABLE_TEXT:
                // Its overlay comes from the per-frame pass, which writes the
                // id into request slot i.
                numbering.take(0);
                break;
            case OVERLAY_TYPE_IMAGE:
            case OVERLAY_TYPE_SCALABLE_IMAGE:
                if (rebuild != 0) {
                    make_picture(*context, context->overlay_handles[i], entry);
                }
                if (entry.kernel_id != 0) {
                    numbering.take(entry.kernel_id);
                }
                break;
            case OVERLAY_TYPE_COMPOSED:
                // Shown through the visible map only.
                if (rebuild != 0) {
                    make_canvas(*context, context->overlay_handles[i], entry);
                }
                break;
            default:
                numbering.take(has_handle ? entry.kernel_id : 0);
                break;
        }
    }
}
