// Laying a text out and drawing it into a driver overlay.
#include "overlays/text_drawing.hpp"

#include "common/log.hpp"
#include "driver/buffer_lease.hpp"
#include "driver/results.hpp"

namespace zanthe::text {

Shape shape_text(const RenderContext &context, const char *text, int32_t font_size,
                 const char *function, bool *split) {
    LineArray lines;
    const bool split_ok = lines.split(text) == 0;
    if (split != nullptr) {
        *split = split_ok;
    }
    if (!split_ok) {
        ZLOG_ERR("%s: Could not split multiline string\n", function);
        return Shape();
    }
    return Shape(glyphcast_create_shape(context.get(), lines.lines(), lines.count(), font_size));
}

Drawn draw_text(const overlay_entry &entry, int fd, const overlay_text_desc &colors,
                const RenderContext &context, const Shape &shape) {
    driver::BufferLease buffer = driver::BufferLease::fetch(entry, fd);
    if (!buffer.held()) {
        return {DrawStep::kNoBuffer, 0};
    }
    // The driver's buffer size is not trusted to hold the drawing: a short
    // buffer is a failed drawing, given back untouched.
    const uint64_t needed = (static_cast<uint64_t>(shape->text_width) + 1) / 2 *
                            static_cast<uint64_t>(shape->text_height);
    if (shape->text_width < 0 || shape->text_height < 0 || needed > buffer.size() ||
        oc_render_text(buffer.data(), &colors, context.get(), nullptr, nullptr, shape.get()) != 0) {
        return {DrawStep::kRender, 0};  // the lease gives the buffer back
    }
    const int submitted = buffer.submit();
    if (submitted != 0) {
        return {DrawStep::kSubmit, submitted};
    }
    return {DrawStep::kDone, 0};
}

TextOverlay make_text_overlay(overlay_entry &entry, int fd, const overlay_text_desc &colors,
                              const RenderContext &context, const Shape &shape) {
    driver::CreatedOverlay created = driver::create_driver_overlay(entry, fd);
    TextOverlay made;
    made.created = created.result;
    made.overlay = std::move(created.overlay);
    if (created.made() && created.result != driver::CREATED_NO_DRAWING) {
        made.drawn = draw_text(entry, fd, colors, context, shape);
    }
    return made;
}

}  // namespace zanthe::text
