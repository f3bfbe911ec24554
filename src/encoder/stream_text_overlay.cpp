// A stream's own kernel overlay for a text: laid out at the stream's size,
// made, drawn and placed.
#include <cstring>

#include "common/log.hpp"
#include "encoder/encoder_internal.hpp"
#include "overlays/text_drawing.hpp"
#include "zanthe.h"

using namespace zanthe::encoder;

using zanthe::text::DrawStep;

extern "C" {

int _create_text_overlay(int fd, glyphcast_context *render_context,
                         const overlay_stream_context *context, overlay_text_desc *text_desc,
                         overlay_entry *entry, int32_t *kernel_id) {
    if (render_context == nullptr) {
        ZLOG_ERR("render_context must be provided\n");
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (entry == nullptr) {
        ZLOG_ERR("ovl_meta must be provided\n");
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (text_desc == nullptr) {
        ZLOG_ERR("ovl_text must be provided\n");
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (kernel_id == nullptr) {
        ZLOG_ERR("ovl_id must not be null\n");
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (context == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;  // the stream's size is needed
    }

    // Worked on as a copy: the description may be the entry's own.
    overlay_text_desc desc;
    std::memcpy(&desc, text_desc, sizeof(desc));
    desc.text[OVERLAY_TEXT_SIZE - 1] = '\0';
    const zanthe::Shape shape(_text_to_shape(render_context, desc.text, desc.font_size,
                                             desc.font_size_mode, context->width, context->height));
    if (!shape || shape.get()->text_width < 0 || shape.get()->text_height < 0) {
        ZLOG_ERR("Failed to create shape\n");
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
    zanthe::text::store_text_desc(*entry, desc);
    entry->width = text_width;
    entry->height = text_height;
    entry->channel = context->channel;
    entry->stream = static_cast<int32_t>(context->stream);

    zanthe::text::TextOverlay made =
        zanthe::text::make_text_overlay(*entry, fd, desc, render_context, shape.get());
    if (!made.made()) {
        ZLOG_ERR("Could not create overlay buffer\n");
        return made.created;
    }
    // An overlay that could not be drawn would show whatever its buffer
    // held: it goes again, and the entry names none.
    if (made.drawn.step == DrawStep::kNoBuffer || made.drawn.step == DrawStep::kRender) {
        if (made.drawn.step == DrawStep::kRender) {
            ZLOG_ERR("Could not render text\n");
        }
        made.overlay.reset();
        entry->kernel_id = 0;
        return OVERLAY_ERR_GENERAL;
    }
    const int32_t made_id = static_cast<int32_t>(made.overlay.keep());
    if (entry->desc.position.timestamp[0] != 0 || entry->desc.position.timestamp[1] != 0) {
        oc_set_overlay_position_ts(entry, fd, entry->desc.position.timestamp[0],
                                   entry->desc.position.timestamp[1]);
    }
    *kernel_id = made_id;
    return 0;
}

}  // extern "C"
