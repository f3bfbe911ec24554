// Laying a text out and drawing it into a driver overlay.
#include "overlays/text_drawing.hpp"

#include <optional>

#include "common/log.hpp"
#include "driver/buffer_lease.hpp"
#include "driver/results.hpp"

namespace zanthe::text {

std::optional<uint64_t> drawing_bytes(const glyphcast_shape &shape, int32_t render_format) {
    // Signs are checked before the casts below, because a width of -1 cast to uint64_t would
    // become 2^64 - 1.
    if (shape.text_width < 0 || shape.text_height < 0 || shape.area_width < 0 ||
        shape.area_height < 0) {
        return std::nullopt;
    }
    const uint64_t width = static_cast<uint64_t>(shape.text_width);
    const uint64_t height = static_cast<uint64_t>(shape.text_height);
    switch (render_format) {
        case GLYPHCAST_FORMAT_PAL4:
            // Two pixels share a byte and each row starts on a new one, so an odd width rounds up:
            // 5 x 3 takes (5 + 1) / 2 * 3 = 9 bytes.
            return (width + 1) / 2 * height;
        case GLYPHCAST_FORMAT_PAL8:
            return width * height;
        case GLYPHCAST_FORMAT_ARGB32:
            // The drawing area counts here, not the text size: an area of 10 x 4 takes 160 bytes.
            return static_cast<uint64_t>(shape.area_width) *
                   static_cast<uint64_t>(shape.area_height) * 4;
        default:
            return std::nullopt;
    }
}

Shape shape_text(glyphcast_context *context, const char *text, int32_t font_size,
                 const char *function, bool *split) {
    LineArray lines;
    const bool split_ok = lines.split(text) == 0;
    // Set before the failure return, so a caller can tell a failed split, already logged, from an
    // empty shape after a good split.
    if (split != nullptr) {
        *split = split_ok;
    }
    if (!split_ok) {
        ZLOG_ERR("%s: Could not split multiline string\n", function);
        return Shape();
    }
    return Shape(glyphcast_create_shape(context, lines.lines(), lines.count(), font_size));
}

Drawn draw_text(const overlay_entry &entry, int fd, const overlay_text_desc &colors,
                glyphcast_context *context, glyphcast_shape *shape) {
    driver::BufferLease buffer = driver::BufferLease::fetch(entry, fd);
    if (!buffer.held()) {
        return {DrawStep::kNoBuffer, 0};
    }
    // The driver's buffer size is not trusted to hold the drawing: a short
    // buffer is a failed drawing, given back untouched.
    const std::optional<uint64_t> needed = drawing_bytes(*shape, glyphcast_get_format(context));
    // The tests run left to right: `*needed` is read only when there is a size, and the renderer
    // runs only once the drawing is known to fit.
    if (!needed || *needed > buffer.size() ||
        oc_render_text(buffer.data(), &colors, context, nullptr, nullptr, shape) != 0) {
        return {DrawStep::kRender, 0};  // the lease gives the buffer back
    }
    const int submitted = buffer.submit();
    if (submitted != 0) {
        return {DrawStep::kSubmit, submitted};
    }
    return {DrawStep::kDone, 0};
}

TextOverlay make_text_overlay(overlay_entry &entry, int fd, const overlay_text_desc &colors,
                              glyphcast_context *context, glyphcast_shape *shape) {
    driver::CreatedOverlay created = driver::create_driver_overlay(entry, fd);
    TextOverlay made;
    made.created = created.result;
    made.overlay = std::move(created.overlay);
    // When this is skipped, `drawn` keeps its default kDone, also after a failed creation, so
    // callers must check made() before they look at the step.
    if (created.made() && created.result != driver::CREATED_NO_DRAWING) {
        made.drawn = draw_text(entry, fd, colors, context, shape);
    }
    return made;
}

}  // namespace zanthe::text
