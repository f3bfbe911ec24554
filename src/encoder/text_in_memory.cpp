// overlay_render_text_ext: a stream text drawn into plain memory, for an
// encoder that draws it itself.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "common/log.hpp"
#include "encoder/encoder_internal.hpp"
#include "overlays/text_drawing.hpp"
#include "registry/handles.hpp"
#include "zanthe.h"

using namespace zanthe::encoder;
using zanthe::registry::is_handle;

namespace {

// Bytes of the buffer handed out: 4 per pixel of the shape's drawing area,
// and never fewer than the renderer writes in the context's format (at
// least one, so an empty drawing is still a buffer).  None for a shape
// without sizes or a buffer this process cannot hold.
std::optional<size_t> buffer_bytes(const glyphcast_shape &shape, int32_t render_format) {
    const std::optional<uint64_t> area =
        zanthe::text::drawing_bytes(shape, GLYPHCAST_FORMAT_ARGB32);
    if (!area) {
        return std::nullopt;
    }
    const std::optional<uint64_t> drawn = zanthe::text::drawing_bytes(shape, render_format);
    const uint64_t bytes = std::max<uint64_t>({*area, drawn.value_or(0), 1});
    if (bytes > SIZE_MAX) {
        return std::nullopt;
    }
    return static_cast<size_t>(bytes);
}

}  // namespace

extern "C" {

void *overlay_render_text_ext(overlay_stream_context *context, overlay_text_desc *text_desc,
                              const char *text, uint32_t format, int32_t index) {
    if (context == nullptr || text_desc == nullptr) {
        return nullptr;
    }
    if (index < 0 || index >= kLocalSlots || !is_handle(context->overlay_handles[index])) {
        ZLOG_WARN("Invalid handle for overlay %d\n", index);
        return nullptr;
    }
    o_modifiable_text_context *text_context =
        _get_modifiable_text_context(context, context->overlay_handles[index], format);
    if (text_context == nullptr) {
        return nullptr;
    }
    if (text_context->render_context == nullptr) {
        ZLOG_ERR("Failed to create render context for text overlay\n");
        return nullptr;
    }
    const char *drawn = text != nullptr ? text : text_desc->text;
    zanthe::Shape shape;
    shape.reset(_text_to_shape(text_context->render_context, drawn, text_desc->font_size,
                               text_desc->font_size_mode, context->width, context->height));
    const std::optional<size_t> bytes =
        shape ? buffer_bytes(*shape.get(), glyphcast_get_format(text_context->render_context))
              : std::nullopt;
    if (!bytes) {
        ZLOG_ERR("Failed to create shape\n");
        return nullptr;
    }
    Allocation<void> buffer(std::calloc(1, *bytes));
    if (!buffer) {
        ZLOG_ERR("%s: Could not allocate overlay buffer\n", "overlay_render_text_ext");
        return nullptr;
    }
    if (oc_render_text(buffer.get(), text_desc, text_context->render_context, context, drawn,
                       shape.get()) != 0) {
        ZLOG_ERR("Could not render text\n");
        return nullptr;
    }
    text_desc->desc.format = OVERLAY_FORMAT_R4;
    text_desc->desc.width = static_cast<uint32_t>(shape.get()->text_width);
    text_desc->desc.height = static_cast<uint32_t>(shape.get()->text_height);
    return buffer.release();
}

}  // extern "C"
