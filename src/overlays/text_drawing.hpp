// Drawing a text into a driver overlay, shared by the source texts of the
// client side and the stream texts of the encoder side: the layout of a text
// into a shape, and "make an overlay, fetch a buffer, draw, submit".  Each
// caller logs its own messages from what these report.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "driver/driver_overlay.hpp"
#include "overlays/text_resources.hpp"
#include "zanthe.h"

namespace zanthe::text {

// Font sizes are given for a picture of this height.
inline constexpr uint32_t kReferenceHeight = 1080;

// The factor that makes a font size given for the reference picture fit a
// width x height picture: its shorter side over 1080, divided in double
// precision and narrowed to a float.
inline float font_scale(uint32_t width, uint32_t height) {
    return static_cast<float>(static_cast<double>(std::min(width, height)) / kReferenceHeight);
}

// A text description lives at entry offset 40: the description, then the
// text part in the payload.
static_assert(sizeof(overlay_text_part) == sizeof(overlay_text_desc) - sizeof(overlay_desc),
              "the text part follows the description");

inline void store_text_desc(overlay_entry &entry, const overlay_text_desc &text_desc) {
    std::memcpy(&entry.desc, &text_desc.desc, sizeof(text_desc.desc));
    std::memcpy(&entry.payload.text, text_desc.text, sizeof(overlay_text_part));
}

inline void load_text_desc(overlay_text_desc &text_desc, const overlay_entry &entry) {
    std::memcpy(&text_desc.desc, &entry.desc, sizeof(text_desc.desc));
    std::memcpy(text_desc.text, &entry.payload.text, sizeof(overlay_text_part));
}

// These functions only use the render context and the shape they are given:
// whoever made them owns them (a call's RenderContext and Shape, or an
// encoder's per-text context).

// Splits `text` at line breaks and lays the lines out at `font_size` with
// `context`.  A failed split logs "<function>: Could not split multiline
// string" and gives no shape; a shape the renderer did not make is empty
// (callers log that).  `split`, when given, tells whether the split
// succeeded.
Shape shape_text(glyphcast_context *context, const char *text, int32_t font_size,
                 const char *function, bool *split = nullptr);

// Bytes the renderer writes for `shape` in `render_format`: rows of
// (width + 1) / 2 bytes for 4-bit drawings, a byte a pixel for 8-bit ones,
// the whole drawing area at 4 bytes a pixel for ARGB; none when the shape or
// the format can make no drawing.
std::optional<uint64_t> drawing_bytes(const glyphcast_shape &shape, int32_t render_format);

// The step at which drawing into a driver overlay stopped.
enum class DrawStep {
    kDone,
    kNoBuffer,  // no buffer could be fetched (busy or failed)
    kRender,    // the renderer failed, or the buffer cannot hold the drawing
    kSubmit,    // the filled buffer was not taken
};

struct Drawn {
    DrawStep step = DrawStep::kDone;
    int submit_result = 0;  // with kSubmit: the submission's result
};

// Fetches a buffer of the driver overlay of `entry`, draws `shape` (not
// null) into it with `context` and the colours of `colors` and submits it.
// The buffer goes back to the driver on every path.  A buffer smaller than
// the drawing in the context's render format (4-bit rows of (width + 1) / 2
// bytes, 8-bit pixels, or the ARGB drawing area) counts as a failed drawing
// and is not written.
Drawn draw_text(const overlay_entry &entry, int fd, const overlay_text_desc &colors,
                glyphcast_context *context, glyphcast_shape *shape);

// A driver overlay made for a text and drawn.
struct TextOverlay {
    // The creation's result: negative when no overlay was made.
    int created = OVERLAY_ERR_GENERAL;
    // How far the drawing went (kDone also when the creation said that no
    // first drawing is needed).
    Drawn drawn;
    // Owns the new overlay; it is destroyed unless the caller keeps it.
    driver::DriverOverlay overlay;

    bool made() const { return created >= 0; }
};

// Makes the driver overlay of `entry` on `fd` (the entry gets its kernel id
// and buffer size) and draws the text into it, unless the creation reports
// that no first drawing is needed.
TextOverlay make_text_overlay(overlay_entry &entry, int fd, const overlay_text_desc &colors,
                              glyphcast_context *context, glyphcast_shape *shape);

}  // namespace zanthe::text
