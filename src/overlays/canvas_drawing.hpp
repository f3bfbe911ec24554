// Drawing a canvas into its driver overlay: fetch a buffer, clear it, fill
// it, submit it.  oc_render_composed_text fills it with the canvas's texts;
// a stream that kept an earlier drawing of the same texts fills it with
// that drawing instead.  A drawing of the texts can be handed, before it
// is submitted, to whoever asked for it on the drawing thread.
#pragma once

#include <cstdint>

#include "glyphcast.h"
#include "common/thread_capture.hpp"
#include "zanthe.h"

namespace zanthe::canvas {

// The texts of a canvas as the renderer takes them: the items that are used
// and visible, a text that fills all its bytes without a terminator handed
// on as a terminated copy.
struct CanvasTexts {
    glyphcast_element elements[MAX_NBR_COMPOSED_OVERLAYS];
    char bounded[MAX_NBR_COMPOSED_OVERLAYS][OVERLAY_TEXT_SIZE + 1];
};
void texts_of(const overlay_entry &entry, CanvasTexts &texts);

// Whether item `i` of a canvas is drawn.
inline bool item_drawn(const overlay_composed_part &canvas, int i) {
    return (canvas.item_used[i] & 1u) != 0 && (canvas.item_visible[i] & 1u) != 0;
}

// The scale a canvas's font sizes are drawn at in the stream; 0 without a
// stream.
float scale_of(const overlay_stream_context *stream_context);

// Fills a cleared canvas buffer of width x height ARGB pixels (rows of
// `width` pixels).
class CanvasFill {
  public:
    virtual void fill(uint32_t *pixels, uint32_t width, uint32_t height) = 0;

  protected:
    ~CanvasFill() = default;
};

// Draws the canvas of `entry` into its driver overlay as
// oc_render_composed_text does (the same checks, requests and messages),
// `fill` drawing into the cleared buffer when it holds the whole canvas.
int draw_canvas(const overlay_entry *entry, CanvasFill &fill);

// Receives a canvas drawing of the texts before it is submitted.
class CanvasSink {
  public:
    virtual void drawn(const uint32_t *pixels, uint32_t width, uint32_t height) = 0;

  protected:
    ~CanvasSink() = default;
};

// Hands every complete drawing of canvas texts made on this thread to its
// sink while it lives.
using CanvasCapture = ThreadCapture<CanvasSink>;

}  // namespace zanthe::canvas
