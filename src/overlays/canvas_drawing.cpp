// Drawing a canvas of texts into its driver overlay (see canvas_drawing.hpp).
#include "overlays/canvas_drawing.hpp"

#include <cstdint>
#include <cstring>

#include "common/log.hpp"
#include "driver/buffer_lease.hpp"
#include "overlays/text_drawing.hpp"
#include "overlays/text_resources.hpp"

namespace {

// Fills a canvas with its texts, drawn by the renderer.  Without a context
// the cleared buffer is still submitted, so the canvas shows nothing rather
// than stale pixels.
class TextsFill final : public zanthe::canvas::CanvasFill {
  public:
    TextsFill(const overlay_entry *entry, const overlay_stream_context *stream_context)
        : entry_(entry), stream_context_(stream_context) {}

    void fill(uint32_t *pixels, uint32_t width, uint32_t height) override {
        const zanthe::RenderContext context(GLYPHCAST_FORMAT_ARGB32);
        if (!context) {
            return;
        }
        zanthe::canvas::CanvasTexts texts;
        zanthe::canvas::texts_of(*entry_, texts);
        const overlay_composed_part &canvas = entry_->payload.composed;
        const int32_t drawn = glyphcast_render_in_buffer(
            context.get(), pixels, static_cast<int32_t>(width), static_cast<int32_t>(height), 32,
            texts.elements, canvas.item_used, canvas.item_visible,
            zanthe::canvas::scale_of(stream_context_));
        zanthe::canvas::CanvasSink *sink = zanthe::canvas::CanvasCapture::active();
        if (drawn >= 0 && sink != nullptr) {
            sink->drawn(pixels, width, height);
        }
    }

  private:
    const overlay_entry *entry_;
    const overlay_stream_context *stream_context_;
};

}  // namespace

namespace zanthe::canvas {

void texts_of(const overlay_entry &entry, CanvasTexts &texts) {
    const overlay_composed_part &canvas = entry.payload.composed;
    oc_convert_to_glyphcast_composed_text(texts.elements, canvas.items, canvas.item_used,
                                          canvas.item_visible);
    // A text that fills all 512 bytes without a terminator is handed on as
    // a terminated copy, so nothing reads past the item.
    for (int i = 0; i < MAX_NBR_COMPOSED_OVERLAYS; ++i) {
        if (item_drawn(canvas, i) &&
            memchr(canvas.items[i].text, 0, OVERLAY_TEXT_SIZE) == nullptr) {
            std::memcpy(texts.bounded[i], canvas.items[i].text, OVERLAY_TEXT_SIZE);
            texts.bounded[i][OVERLAY_TEXT_SIZE] = '\0';
            texts.elements[i].text = texts.bounded[i];
        }
    }
}

// Font sizes are given for a 1080-line picture; 0 tells the renderer that
// no stream gives a scale.
float scale_of(const overlay_stream_context *stream_context) {
    if (stream_context == nullptr) {
        return 0.0f;
    }
    return zanthe::text::font_scale(stream_context->width, stream_context->height);
}

int draw_canvas(const overlay_entry *entry, CanvasFill &fill) {
    if (entry == nullptr) {
        return OVERLAY_ERR_GENERAL;
    }
    if (entry->kernel_id <= 0) {
        ZLOG_ERR("%s: Invalid kernel id\n", "oc_render_composed_text");
        return OVERLAY_ERR_GENERAL;
    }
    if (entry->desc.format != OVERLAY_FORMAT_ARGB8888) {
        ZLOG_ERR("Invalid format for composed overlay, must be argb32\n");
    }

    const int fd = oc_get_fd(static_cast<int32_t>(entry->channel));
    zanthe::driver::BufferLease lease = zanthe::driver::BufferLease::fetch(*entry, fd);
    if (!lease.held()) {
        ZLOG_ERR("Could not get overlay buffer\n");
        return OVERLAY_ERR_GENERAL;
    }
    void *buffer = lease.data();

    // The mapping is desc.buffer_size bytes long: never clear or draw past it.
    const uint64_t width = entry->desc.width;
    const uint64_t height = entry->desc.height;
    const uint64_t needed = width * height * 4u;
    const bool fits =
        needed <= entry->desc.buffer_size && width <= INT32_MAX && height <= INT32_MAX;
    std::memset(buffer, 0, fits ? needed : entry->desc.buffer_size);
    // A buffer too small for the canvas is submitted cleared.
    if (fits) {
        fill.fill(static_cast<uint32_t *>(buffer), static_cast<uint32_t>(width),
                  static_cast<uint32_t>(height));
    }

    const int result = lease.submit();
    if (result != 0) {
        ZLOG_ERR("Error when submitting overlay buffer\n");
        return result;
    }
    return OVERLAY_OK;
}

}  // namespace zanthe::canvas

extern "C" {

int oc_render_composed_text(const overlay_entry *entry,
                            const overlay_stream_context *stream_context) {
    TextsFill texts(entry, stream_context);
    return zanthe::canvas::draw_canvas(entry, texts);
}

}  // extern "C"
