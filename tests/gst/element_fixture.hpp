// What the element tests share: GStreamer with both elements registered
// in this process, the simulated camera started with streams 0 and 1, raw
// overlays drawn the way a client draws them, frames of any format made from
// ARGB pictures and read back as ARGB, and the element run in GstCheck's
// harness.
#pragma once

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver_overlays.hpp"
#include "zanthe.h"

namespace gst_test {

// gst_init and the element's static registration, once per process.
void init_gstreamer();

// A picture of ARGB words (0xAARRGGBB).
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> argb;
    uint32_t at(uint32_t x, uint32_t y) const { return argb[static_cast<size_t>(y) * width + x]; }
};
Picture flat_picture(uint32_t width, uint32_t height, uint32_t argb);

// A frame of `format` showing `picture` (converted by GStreamer), and what a
// frame shows as ARGB.
GstBuffer *frame_of(const Picture &picture, GstVideoFormat format);
Picture picture_of(GstBuffer *frame, GstVideoFormat format, uint32_t width, uint32_t height);
std::string caps_of(GstVideoFormat format, uint32_t width, uint32_t height);

// Gives the frame its own wall-clock time, as a camera source does.
void stamp_unix_time(GstBuffer *frame, int64_t unix_ns);

// Whether each colour channel of two ARGB words differs by at most
// `tolerance` (alpha is not compared).
bool near(uint32_t a, uint32_t b, int tolerance);
::testing::AssertionResult near_colour(uint32_t actual, uint32_t expected, int tolerance);

// A raw ARGB overlay of channel 0 that the test draws itself, shown (in
// the source picture with `on_source`; upscaled by the driver with `scale`
// 2).
struct RawOverlay {
    int handle = -1;
    overlay_desc desc{};
};
using Colouring = std::function<uint32_t(uint32_t x, uint32_t y)>;
RawOverlay show_raw(int32_t stream, uint32_t width, uint32_t height, float x, float y,
                    const Colouring &colour, bool on_source = false, float scale = 1.0f);
// Draws the overlay's next buffer and submits it.
void draw_raw(const RawOverlay &overlay, const Colouring &colour);

// A text of `size` pixels, white on an opaque black box (the whole block
// shows), at (0, 0).
overlay_text_desc text_desc(const char *text, int32_t size);

// The kernel ids on a stream's visible map.
using zt::visible_map;

// The elements (a bin of one or more, in gst-launch syntax) in a harness.
class Harness {
  public:
    Harness(const std::string &launch, const std::string &caps);
    ~Harness();
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;

    GstHarness *get() const { return harness_; }
    // The first zantheoverlay and camsimblend inside (owned here; null
    // when there is none).
    GstElement *element() const { return element_; }
    GstElement *blend() const { return blend_; }
    // Pushes `frame` (taken) and pulls what comes out (the caller's).
    GstBuffer *push_pull(GstBuffer *frame);
    // A statistic of the stats property of zantheoverlay, else of
    // camsimblend.
    guint64 stat(const char *name) const;
    gint64 last_frame_time() const;
    std::string last_time_origin() const;

  private:
    GstHarness *harness_;
    GstElement *element_;
    GstElement *blend_;
};

// The library started on the simulated camera, with streams 0 and 1.
class ElementTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace gst_test
