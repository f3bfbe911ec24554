// A stream's encoder and the simulated camera's compositor on single frames
// in the harness (zantheoverlay sets the stream up, camsimblend draws what
// the driver then shows): the overlays land in the frame where the visible
// map and the positions put them, in every format, as the driver's own
// compositor draws them; texts follow the frame's time; hidden overlays
// leave the next frame.
#include <array>
#include <cstring>
#include <string>

#include "camsim.h"
#include "element_fixture.hpp"
#include "table_peek.hpp"

namespace gst_test {
namespace {

// The encoder of stream 0, then the camera drawing what it shows.
constexpr const char *kStream0 = "zantheoverlay stream=0 ! camsimblend stream=0";

constexpr uint32_t kGrey = 0xff808080u;
constexpr uint32_t kRed = 0xffff0000u;
constexpr uint32_t kBlue = 0xff0000ffu;
constexpr uint32_t kHalfGreen = 0x8000ff00u;
// Half green over kGrey, straight alpha: 0x80 * 0.5, (0xff + 0x80) * 0.5, ...
constexpr uint32_t kHalfGreenOnGrey = 0xff40c040u;

// Red on the left half, half-transparent green on the right.
uint32_t red_and_green(uint32_t x, uint32_t) {
    return x < 16 ? kRed : kHalfGreen;
}

overlay_position normalised(float x, float y, float anchor_x, float anchor_y) {
    overlay_position position{};
    position.x = x;
    position.y = y;
    position.anchor_x = anchor_x;
    position.anchor_y = anchor_y;
    position.coord_type = OVERLAY_COORD_NORMALISED;
    return position;
}

// ---- formats ----------------------------------------------------------------

struct FormatCase {
    GstVideoFormat format;
    int tolerance;  // what converting to the format and back may change
};

class Formats : public ElementTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(Formats, OverlayPixelsLandWhereTheDriverPlacesThem) {
    const FormatCase &c = GetParam();
    // 32 x 16 at (40, 20) in stream 0; a normalised one centred in stream 0.
    show_raw(0, 32, 16, 40, 20, red_and_green);
    RawOverlay centred = show_raw(0, 16, 16, 0, 0, [](uint32_t, uint32_t) { return kRed; });
    centred.desc.position = normalised(0.5f, 0.5f, 0.5f, 0.5f);
    ASSERT_EQ(overlay_update(centred.handle, &centred.desc), 0);
    // Stream 1's overlay is not this stream's.
    show_raw(1, 32, 32, 100, 20, [](uint32_t, uint32_t) { return kRed; });

    Harness h(kStream0, caps_of(c.format, 160, 120));
    GstBuffer *out = h.push_pull(frame_of(flat_picture(160, 120, kGrey), c.format));
    ASSERT_NE(out, nullptr);
    const Picture p = picture_of(out, c.format, 160, 120);
    gst_buffer_unref(out);

    EXPECT_TRUE(near_colour(p.at(44, 26), kRed, c.tolerance));
    EXPECT_TRUE(near_colour(p.at(64, 30), kHalfGreenOnGrey, c.tolerance));
    // Near its corners (two pixels in: chroma is shared by pixel pairs).
    EXPECT_TRUE(near_colour(p.at(42, 22), kRed, c.tolerance));
    EXPECT_TRUE(near_colour(p.at(69, 33), kHalfGreenOnGrey, c.tolerance));
    // Around it the frame's own colour.
    for (const auto &[x, y] : {std::pair{38, 26}, {74, 26}, {50, 18}, {50, 38}, {10, 10}}) {
        EXPECT_TRUE(near_colour(p.at(x, y), kGrey, c.tolerance)) << x << "," << y;
    }
    // Centred: 72..87 x 52..67.
    EXPECT_TRUE(near_colour(p.at(74, 54), kRed, c.tolerance));
    EXPECT_TRUE(near_colour(p.at(86, 66), kRed, c.tolerance));
    EXPECT_TRUE(near_colour(p.at(90, 60), kGrey, c.tolerance));
    // Stream 1's overlay at (100, 20) is not in stream 0.
    EXPECT_TRUE(near_colour(p.at(110, 30), kGrey, c.tolerance));
}

INSTANTIATE_TEST_SUITE_P(
    EncoderFormats, Formats,
    ::testing::Values(FormatCase{GST_VIDEO_FORMAT_I420, 6}, FormatCase{GST_VIDEO_FORMAT_NV12, 6},
                      FormatCase{GST_VIDEO_FORMAT_YUY2, 6}, FormatCase{GST_VIDEO_FORMAT_BGRx, 1},
                      FormatCase{GST_VIDEO_FORMAT_BGRA, 1}, FormatCase{GST_VIDEO_FORMAT_RGBA, 1},
                      FormatCase{GST_VIDEO_FORMAT_RGB, 1}),
    [](const auto &info) { return std::string(gst_video_format_to_string(info.param.format)); });

// ---- the driver's own composition ----------------------------------------------

class Composition : public ElementTest, public ::testing::WithParamInterface<GstVideoFormat> {};

// Every overlay kind a stream shows (raw with soft alpha, a text laid out for
// the stream, a clock, a scalable picture, a canvas), blended over the
// driver's test pattern, gives the frame the driver composes itself.
TEST_P(Composition, FrameEqualsTheDriversComposedFrame) {
    const GstVideoFormat format = GetParam();
    constexpr uint32_t kWidth = 640, kHeight = 360;
    Picture pattern = flat_picture(kWidth, kHeight, 0);
    ASSERT_EQ(camsim_compose_frame(0, 0, kWidth, kHeight, pattern.argb.data()), 0);

    show_raw(-1, 64, 40, 500, 300, [](uint32_t x, uint32_t y) {
        return static_cast<uint32_t>(x * 4) << 24 | 0x00ff00u | (y * 6);
    });
    overlay_text_desc label = text_desc("Entrance north", 56);
    label.font_size_mode = 1;
    label.desc.position = normalised(0.05f, 0.9f, 0.0f, 1.0f);
    const int label_handle = overlay_text_create(&label, 0, -1, 0);
    overlay_text_desc clock = text_desc("%H:%M:%S", 40);
    clock.colors[2] = OVERLAY_COLOR_TRANSLUCENT_BLACK;
    clock.desc.position.x = 400;
    clock.desc.position.y = 16;
    const int clock_handle = overlay_text_create(&clock, 0, 0, 0);
    overlay_image_desc picture{};
    std::snprintf(picture.path, sizeof picture.path, "%s/sample-scalable.ovl", SAMPLES_DIR);
    picture.desc.position = normalised(0.5f, 0.5f, 0.5f, 0.5f);
    const int picture_handle = overlay_image_create(&picture, 0, 0, 0);
    const int canvas = overlay_composed_canvas_create(0, -1, false, 1920, 1080);
    overlay_composed_text zone{};
    zone.position = normalised(0.2f, 0.3f, 0.5f, 0.5f);
    std::strcpy(zone.text, "Zone A");
    zone.font_size = 48;
    zone.colors[0] = OVERLAY_COLOR_RED;
    zone.colors[1] = OVERLAY_COLOR_WHITE;
    zone.colors[2] = OVERLAY_COLOR_TRANSPARENT;
    const int zone_id = overlay_composed_add_text(canvas, &zone);
    for (const int handle : {label_handle, clock_handle, picture_handle, canvas}) {
        ASSERT_GT(handle, 0);
        ASSERT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    }
    ASSERT_GT(zone_id, 0);
    ASSERT_EQ(overlay_composed_set_overlay_visibility(canvas, zone_id, true), 0);

    Harness h(kStream0, caps_of(format, kWidth, kHeight));
    GstBuffer *in = frame_of(pattern, format);
    stamp_unix_time(in, 1700000000LL * GST_SECOND);
    GstBuffer *out = h.push_pull(in);
    ASSERT_NE(out, nullptr);
    const Picture p = picture_of(out, format, kWidth, kHeight);
    gst_buffer_unref(out);
    ASSERT_EQ(visible_map(0).size(), 5u);  // every overlay was made and placed

    Picture expected = flat_picture(kWidth, kHeight, 0);
    ASSERT_EQ(camsim_compose_frame(0, 0, kWidth, kHeight, expected.argb.data()), 0);
    int different = 0, overlay_pixels = 0;
    for (size_t i = 0; i < p.argb.size(); ++i) {
        overlay_pixels += expected.argb[i] != pattern.argb[i] ? 1 : 0;
        if (!near(p.argb[i], expected.argb[i], 2)) {
            ADD_FAILURE_AT(__FILE__, __LINE__)
                << "pixel " << i % kWidth << "," << i / kWidth << ": "
                << near_colour(p.argb[i], expected.argb[i], 2).message();
            if (++different > 10) {
                break;
            }
        }
    }
    EXPECT_EQ(different, 0);
    EXPECT_GT(overlay_pixels, 10000);  // the overlays cover a good part of the frame
}

INSTANTIATE_TEST_SUITE_P(EncoderFormats, Composition,
                         ::testing::Values(GST_VIDEO_FORMAT_BGRx, GST_VIDEO_FORMAT_BGRA,
                                           GST_VIDEO_FORMAT_RGBA),
                         [](const auto &info) {
                             return std::string(gst_video_format_to_string(info.param));
                         });

// ---- scaled overlays -------------------------------------------------------------

struct ScaledCase {
    const char *name;
    const char *element;
    bool on_source;
    uint32_t width, height;  // the overlay's own pixels
    float x, y;              // its place in its picture
    float scale;             // 2: the driver draws it twice its size
};

class ScaledOverlays : public ElementTest, public ::testing::WithParamInterface<ScaledCase> {};

// An overlay drawn at another size than its pixels (upscaled by the driver,
// or a source overlay shrunk with the source picture to a smaller frame)
// lands at that size, frame after frame: red left, blue right, in
// (20, 10) .. (51, 25) of a 320 x 180 frame.
TEST_P(ScaledOverlays, LandAtTheSizeTheyAreDrawnInEveryFrame) {
    const ScaledCase &c = GetParam();
    ASSERT_EQ(camsim_set_area_config(1, 0, 640, 360), 0);  // the source picture
    show_raw(
        c.on_source ? -1 : 0, c.width, c.height, c.x, c.y,
        [&](uint32_t x, uint32_t) { return x < c.width / 2 ? kRed : kBlue; }, c.on_source, c.scale);
    const GstVideoFormat format = GST_VIDEO_FORMAT_BGRx;
    Harness h(c.element, caps_of(format, 320, 180));
    std::vector<Picture> frames;
    for (int i = 0; i < 2; ++i) {
        GstBuffer *out = h.push_pull(frame_of(flat_picture(320, 180, kGrey), format));
        ASSERT_NE(out, nullptr);
        frames.push_back(picture_of(out, format, 320, 180));
        gst_buffer_unref(out);
    }
    const Picture &p = frames[0];
    for (const auto &[x, y] : {std::pair{20, 10}, {22, 24}, {32, 17}}) {
        EXPECT_TRUE(near_colour(p.at(x, y), kRed, 1)) << x << "," << y;
    }
    for (const auto &[x, y] : {std::pair{39, 17}, {51, 10}, {51, 25}}) {
        EXPECT_TRUE(near_colour(p.at(x, y), kBlue, 1)) << x << "," << y;
    }
    for (const auto &[x, y] : {std::pair{19, 17}, {52, 17}, {30, 9}, {30, 26}}) {
        EXPECT_TRUE(near_colour(p.at(x, y), kGrey, 1)) << x << "," << y;
    }
    EXPECT_EQ(frames[1].argb, frames[0].argb);
    EXPECT_EQ(h.stat("conversions"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Element, ScaledOverlays,
    ::testing::Values(ScaledCase{"Upscaled", kStream0, false, 16, 8, 20, 10, 2.0f},
                      ScaledCase{"SourceInASmallerFrame", "camsimblend stream=-1", true, 64, 32, 40,
                                 20, 1.0f}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- time ---------------------------------------------------------------------

// The differing pixels of two pictures lie inside (x, y, width, height).
::testing::AssertionResult differs_only_inside(const Picture &a, const Picture &b, uint32_t x,
                                               uint32_t y, uint32_t width, uint32_t height) {
    int inside = 0;
    for (uint32_t py = 0; py < a.height; ++py) {
        for (uint32_t px = 0; px < a.width; ++px) {
            if (a.at(px, py) == b.at(px, py)) {
                continue;
            }
            if (px < x || py < y || px >= x + width || py >= y + height) {
                return ::testing::AssertionFailure() << "differs at " << px << "," << py;
            }
            ++inside;
        }
    }
    if (inside == 0) {
        return ::testing::AssertionFailure() << "no pixel differs";
    }
    return ::testing::AssertionSuccess() << inside << " pixels differ";
}

TEST_F(ElementTest, ClockTextChangesInTheFrameWhoseTimeCrossesASecond) {
    overlay_text_desc clock = text_desc("%S", 48);
    clock.desc.position.x = 20;
    clock.desc.position.y = 20;
    const int handle = overlay_text_create(&clock, 0, 0, 0);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(overlay_set_visibility(handle, 1, 0), 0);

    const GstVideoFormat format = GST_VIDEO_FORMAT_I420;
    Harness h(kStream0, caps_of(format, 320, 240));
    const int64_t second = 1700000000LL * GST_SECOND;
    std::vector<Picture> frames;
    for (const int64_t at : {second - 100 * GST_MSECOND, second - 34 * GST_MSECOND, second,
                             second + 33 * GST_MSECOND}) {
        GstBuffer *in = frame_of(flat_picture(320, 240, kGrey), format);
        stamp_unix_time(in, at);
        GstBuffer *out = h.push_pull(in);
        ASSERT_NE(out, nullptr);
        frames.push_back(picture_of(out, format, 320, 240));
        gst_buffer_unref(out);
        EXPECT_EQ(h.last_frame_time(), at / 1000);
        EXPECT_EQ(h.last_time_origin(), "reference");
    }
    const std::vector<uint32_t> map = visible_map(0);
    ASSERT_EQ(map.size(), 1u);
    camsim_overlay_info info{};
    ASSERT_EQ(camsim_overlay_get(map[0], &info), 0);
    EXPECT_EQ(frames[0].argb, frames[1].argb);  // :59 twice
    EXPECT_TRUE(differs_only_inside(frames[1], frames[2], 20, 20, info.width, info.height));
    EXPECT_EQ(frames[2].argb, frames[3].argb);  // :00 twice
    EXPECT_EQ(h.stat("frames"), 4u);
    EXPECT_EQ(h.stat("setup-failures"), 0u);
}

struct TimeCase {
    const char *name;
    const char *time_source;
    bool stamped;
    const char *origin;
};

class TimeSources : public ElementTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(TimeSources, FrameTimeComesFromTheChosenSource) {
    const TimeCase &c = GetParam();
    Harness h(std::string("zantheoverlay stream=0 time-source=") + c.time_source,
              caps_of(GST_VIDEO_FORMAT_I420, 64, 48));
    GstBuffer *in = frame_of(flat_picture(64, 48, kGrey), GST_VIDEO_FORMAT_I420);
    const int64_t stamp = 1500000000LL * GST_SECOND + 250 * GST_MSECOND;
    if (c.stamped) {
        stamp_unix_time(in, stamp);
    }
    constexpr GstClockTime kPts = 7 * GST_SECOND;
    GST_BUFFER_PTS(in) = kPts;
    GstClock *clock = gst_element_get_clock(h.element());
    const gint64 before = g_get_real_time();
    const GstClockTime clock_before = clock != nullptr ? gst_clock_get_time(clock) : 0;
    GstBuffer *out = h.push_pull(in);
    const GstClockTime clock_after = clock != nullptr ? gst_clock_get_time(clock) : 0;
    const gint64 after = g_get_real_time();
    ASSERT_NE(out, nullptr);
    gst_buffer_unref(out);

    EXPECT_EQ(h.last_time_origin(), c.origin);
    const gint64 time = h.last_frame_time();
    const std::string origin = c.origin;
    if (origin == "reference") {
        EXPECT_EQ(time, stamp / 1000);
    } else if (origin == "arrival") {
        EXPECT_GE(time, before);
        EXPECT_LE(time, after);
    } else {
        // Now, less how far the frame's clock time lies behind the clock.
        ASSERT_NE(clock, nullptr);
        const auto frame_clock = static_cast<gint64>(gst_element_get_base_time(h.element()) + kPts);
        EXPECT_GE(time, before + (frame_clock - static_cast<gint64>(clock_after)) / 1000 - 1);
        EXPECT_LE(time, after + (frame_clock - static_cast<gint64>(clock_before)) / 1000 + 1);
    }
    if (clock != nullptr) {
        gst_object_unref(clock);
    }
}

INSTANTIATE_TEST_SUITE_P(Element, TimeSources,
                         ::testing::Values(TimeCase{"AutoWithMeta", "auto", true, "reference"},
                                           TimeCase{"AutoWithoutMeta", "auto", false, "clock"},
                                           TimeCase{"ReferenceWithoutMeta", "reference", false,
                                                    "arrival"},
                                           TimeCase{"ClockWithMeta", "clock", true, "clock"},
                                           TimeCase{"ArrivalWithMeta", "arrival", true, "arrival"}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- changes ------------------------------------------------------------------

TEST_F(ElementTest, HidingAnOverlayTakesItOutOfTheNextFrame) {
    const RawOverlay raw = show_raw(0, 16, 16, 8, 8, [](uint32_t, uint32_t) { return kRed; });
    overlay_text_desc label = text_desc("Gate", 32);
    label.desc.position.x = 8;
    label.desc.position.y = 40;
    const int text = overlay_text_create(&label, 0, 0, 0);
    ASSERT_EQ(overlay_set_visibility(text, 1, 0), 0);

    const GstVideoFormat format = GST_VIDEO_FORMAT_BGRx;
    Harness h(kStream0, caps_of(format, 160, 120));
    auto frame = [&] {
        GstBuffer *out = h.push_pull(frame_of(flat_picture(160, 120, kGrey), format));
        Picture p = picture_of(out, format, 160, 120);
        gst_buffer_unref(out);
        return p;
    };
    const Picture both = frame();
    EXPECT_EQ(both.at(10, 10), kRed);
    EXPECT_EQ(both.at(10, 42) & 0xffffffu, 0u);  // the text's opaque black box

    ASSERT_EQ(overlay_set_visibility(raw.handle, 0, 0), 0);
    const Picture text_only = frame();
    EXPECT_EQ(text_only.at(10, 10), kGrey);
    EXPECT_EQ(text_only.at(10, 42) & 0xffffffu, 0u);

    ASSERT_EQ(overlay_set_visibility(text, 0, 0), 0);
    EXPECT_EQ(frame().argb, flat_picture(160, 120, kGrey).argb);
    ASSERT_EQ(overlay_set_visibility(raw.handle, 1, 0), 0);
    EXPECT_EQ(frame().at(10, 10), kRed);
}

// Pixels are converted when the driver got a new buffer, and only then; an
// overlay made under a kernel id another one had is converted anew.
TEST_F(ElementTest, OverlayPixelsAreConvertedOnlyWhenTheDriverGotANewBuffer) {
    const RawOverlay raw = show_raw(0, 16, 16, 8, 8, [](uint32_t, uint32_t) { return kRed; });
    const GstVideoFormat format = GST_VIDEO_FORMAT_BGRx;
    Harness h(kStream0, caps_of(format, 64, 48));
    auto colour_at_10 = [&] {
        GstBuffer *out = h.push_pull(frame_of(flat_picture(64, 48, kGrey), format));
        const uint32_t colour = picture_of(out, format, 64, 48).at(10, 10);
        gst_buffer_unref(out);
        return colour;
    };
    EXPECT_EQ(colour_at_10(), kRed);
    EXPECT_EQ(colour_at_10(), kRed);
    EXPECT_EQ(h.stat("conversions"), 1u);
    EXPECT_EQ(h.stat("compositions"), 1u);

    draw_raw(raw, [](uint32_t, uint32_t) { return 0xff0000ffu; });
    EXPECT_EQ(colour_at_10(), 0xff0000ffu);
    EXPECT_EQ(h.stat("conversions"), 2u);

    const std::vector<uint32_t> before = visible_map(0);
    ASSERT_EQ(overlay_destroy(raw.handle), 0);
    show_raw(0, 16, 16, 8, 8, [](uint32_t, uint32_t) { return 0xff00ff00u; });
    EXPECT_EQ(colour_at_10(), 0xff00ff00u);
    EXPECT_EQ(visible_map(0), before);  // the driver handed out the same kernel id
    EXPECT_EQ(h.stat("conversions"), 3u);
}

// GStreamer's converters hand back the previous picture's row when reused
// for pictures of one row: such an overlay, redrawn, shows its new pixels.
TEST_F(ElementTest, AOneRowOverlayRedrawnShowsItsNewPixels) {
    const RawOverlay raw = show_raw(0, 16, 1, 8, 8, [](uint32_t, uint32_t) { return kRed; });
    const GstVideoFormat format = GST_VIDEO_FORMAT_I420;
    Harness h(kStream0, caps_of(format, 64, 48));
    auto colour_at_10 = [&] {
        GstBuffer *out = h.push_pull(frame_of(flat_picture(64, 48, kGrey), format));
        const uint32_t colour = picture_of(out, format, 64, 48).at(10, 8);
        gst_buffer_unref(out);
        return colour;
    };
    EXPECT_TRUE(near_colour(colour_at_10(), kRed, 8));
    draw_raw(raw, [](uint32_t, uint32_t) { return kBlue; });
    EXPECT_TRUE(near_colour(colour_at_10(), kBlue, 8));
    EXPECT_EQ(h.stat("conversions"), 2u);
}

// The harness's downstream draws overlay compositions itself.
void downstream_draws_compositions(const Harness &h) {
    gst_harness_add_propose_allocation_meta(h.get(), GST_VIDEO_OVERLAY_COMPOSITION_META_API_TYPE,
                                            nullptr);
}

// Where a rectangle is drawn: x, y, width, height.
std::array<int64_t, 4> render_rectangle(GstVideoOverlayRectangle *rectangle) {
    gint x = 0, y = 0;
    guint width = 0, height = 0;
    gst_video_overlay_rectangle_get_render_rectangle(rectangle, &x, &y, &width, &height);
    return {x, y, width, height};
}

// How downstream says it draws overlay compositions itself: the meta in
// its answer to the allocation query, or caps with the composition feature
// (which camsimblend offers).
struct DrawsCase {
    const char *name;
    const char *downstream;  // after the elements, in gst-launch syntax
    bool allocation_meta;
};

class DownstreamDraws : public ElementTest, public ::testing::WithParamInterface<DrawsCase> {};

// Downstream that draws overlay compositions itself gets them as meta and
// the frame untouched.
TEST_P(DownstreamDraws, GetsTheCompositionAttached) {
    const DrawsCase &c = GetParam();
    show_raw(0, 32, 16, 40, 20, red_and_green);
    const GstVideoFormat format = GST_VIDEO_FORMAT_I420;
    Harness h(std::string(kStream0) + c.downstream, caps_of(format, 160, 120));
    if (c.allocation_meta) {
        downstream_draws_compositions(h);
    }
    GstBuffer *in = frame_of(flat_picture(160, 120, kGrey), format);
    const Picture original = picture_of(in, format, 160, 120);
    GstBuffer *out = h.push_pull(in);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(picture_of(out, format, 160, 120).argb, original.argb);
    GstVideoOverlayCompositionMeta *meta = gst_buffer_get_video_overlay_composition_meta(out);
    ASSERT_NE(meta, nullptr);
    ASSERT_EQ(gst_video_overlay_composition_n_rectangles(meta->overlay), 1u);
    EXPECT_EQ(render_rectangle(gst_video_overlay_composition_get_rectangle(meta->overlay, 0)),
              (std::array<int64_t, 4>{40, 20, 32, 16}));
    gst_buffer_unref(out);
    EXPECT_EQ(h.stat("preparations"), 0u);  // nothing blended here
    GstPad *src = gst_element_get_static_pad(h.blend(), "src");
    GstCaps *caps = gst_pad_get_current_caps(src);
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(gst_caps_features_contains(gst_caps_get_features(caps, 0),
                                         GST_CAPS_FEATURE_META_GST_VIDEO_OVERLAY_COMPOSITION),
              !c.allocation_meta);
    gst_caps_unref(caps);
    gst_object_unref(src);
}

INSTANTIATE_TEST_SUITE_P(Element, DownstreamDraws,
                         ::testing::Values(DrawsCase{"InTheAllocationQuery", "", true},
                                           DrawsCase{
                                               "ByTheCapsFeature",
                                               " ! capsfilter "
                                               "caps=video/x-raw(meta:GstVideoOverlayComposition)",
                                               false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Downstream that starts drawing compositions itself tells the element by a
// reconfiguration: the allocation query is asked again, and the next frame
// has them attached, without converting the overlay anew.
TEST_F(ElementTest, ReconfigurationAsksDownstreamAgain) {
    show_raw(0, 32, 16, 40, 20, red_and_green);
    const GstVideoFormat format = GST_VIDEO_FORMAT_I420;
    Harness h(kStream0, caps_of(format, 160, 120));
    GstBuffer *out = h.push_pull(frame_of(flat_picture(160, 120, kGrey), format));
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(near_colour(picture_of(out, format, 160, 120).at(44, 26), kRed, 6));
    EXPECT_EQ(gst_buffer_get_video_overlay_composition_meta(out), nullptr);
    gst_buffer_unref(out);
    EXPECT_EQ(h.stat("preparations"), 1u);

    downstream_draws_compositions(h);
    ASSERT_TRUE(gst_harness_push_upstream_event(h.get(), gst_event_new_reconfigure()));
    GstBuffer *in = frame_of(flat_picture(160, 120, kGrey), format);
    const Picture original = picture_of(in, format, 160, 120);
    out = h.push_pull(in);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(picture_of(out, format, 160, 120).argb, original.argb);
    EXPECT_NE(gst_buffer_get_video_overlay_composition_meta(out), nullptr);
    gst_buffer_unref(out);
    EXPECT_EQ(h.stat("conversions"), 1u);
}

// A composition an earlier element attached stays on the frame, its
// rectangles themselves (not copies, which a sink would take for new ones),
// with the stream's after them in the one meta.
TEST_F(ElementTest, AttachesBesideAnEarlierElementsComposition) {
    show_raw(0, 32, 16, 40, 20, red_and_green);
    const GstVideoFormat format = GST_VIDEO_FORMAT_I420;
    Harness h(kStream0, caps_of(format, 160, 120));
    downstream_draws_compositions(h);
    GstBuffer *pixels = gst_buffer_new_allocate(nullptr, 8 * 8 * 4, nullptr);
    gst_buffer_memset(pixels, 0, 0xff, 8 * 8 * 4);
    gst_buffer_add_video_meta(pixels, GST_VIDEO_FRAME_FLAG_NONE,
                              GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_RGB, 8, 8);
    GstVideoOverlayRectangle *earlier =
        gst_video_overlay_rectangle_new_raw(pixels, 2, 3, 8, 8, GST_VIDEO_OVERLAY_FORMAT_FLAG_NONE);
    gst_buffer_unref(pixels);
    GstVideoOverlayComposition *upstream = gst_video_overlay_composition_new(earlier);
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        GstBuffer *in = frame_of(flat_picture(160, 120, kGrey), format);
        gst_buffer_add_video_overlay_composition_meta(in, upstream);
        GstBuffer *out = h.push_pull(in);
        ASSERT_NE(out, nullptr);
        int metas = 0;
        gpointer state = nullptr;
        while (gst_buffer_iterate_meta_filtered(out, &state,
                                                GST_VIDEO_OVERLAY_COMPOSITION_META_API_TYPE)) {
            ++metas;
        }
        EXPECT_EQ(metas, 1);
        GstVideoOverlayCompositionMeta *meta = gst_buffer_get_video_overlay_composition_meta(out);
        ASSERT_NE(meta, nullptr);
        ASSERT_EQ(gst_video_overlay_composition_n_rectangles(meta->overlay), 2u);
        EXPECT_EQ(gst_video_overlay_composition_get_rectangle(meta->overlay, 0), earlier);
        EXPECT_EQ(render_rectangle(gst_video_overlay_composition_get_rectangle(meta->overlay, 1)),
                  (std::array<int64_t, 4>{40, 20, 32, 16}));
        gst_buffer_unref(out);
    }
    gst_video_overlay_composition_unref(upstream);
    gst_video_overlay_rectangle_unref(earlier);
}

// The encoder alone sets the stream up (the driver's visible map names the
// stream's overlays) and hands on the very buffer it got, unwritten.
TEST_F(ElementTest, EncoderAloneSetsUpTheStreamAndPassesTheFrameOn) {
    const RawOverlay raw = show_raw(0, 16, 16, 8, 8, [](uint32_t, uint32_t) { return kRed; });
    const GstVideoFormat format = GST_VIDEO_FORMAT_BGRx;
    Harness h("zantheoverlay stream=0", caps_of(format, 64, 48));
    GstBuffer *in = frame_of(flat_picture(64, 48, kGrey), format);
    GstBuffer *out = h.push_pull(in);
    ASSERT_EQ(out, in);
    EXPECT_EQ(picture_of(out, format, 64, 48).argb, flat_picture(64, 48, kGrey).argb);
    gst_buffer_unref(out);
    static overlay_entry entry;  // 19 KB: not on the stack
    ASSERT_EQ(zt::peek_under_lock(raw.handle, &entry), 0);
    EXPECT_EQ(visible_map(0), std::vector<uint32_t>{static_cast<uint32_t>(entry.kernel_id)});
    EXPECT_EQ(h.stat("frames"), 1u);
    EXPECT_EQ(h.stat("setup-failures"), 0u);
}

}  // namespace
}  // namespace gst_test
