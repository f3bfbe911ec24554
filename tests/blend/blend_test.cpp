// The camera's blend against gst_video_overlay_composition_blend of the
// same overlays on the same frame: every byte of every plane within one
// step, over each handled format, odd frame sizes and places, overlays cut
// by each edge or wholly outside, overlapping ones, and alphas 0, 1, 127,
// 128, 254 and 255 besides alphas that vary from pixel to pixel.  The
// overlays GStreamer blends are made as the element makes them: ARGB for
// RGB frames, converted to AYUV in the frame's colorimetry for YUV ones
// (the camera's blend is given either ARGB or those AYUV pixels).
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "overlay_blend.hpp"

namespace {

struct Rect {
    int32_t x, y;
    uint32_t width, height;
};

// Deterministic bytes that differ from pixel to pixel.
uint32_t mix(uint32_t seed) {
    seed ^= seed >> 16;
    seed *= 0x7feb352dU;
    seed ^= seed >> 15;
    seed *= 0x846ca68bU;
    return seed ^ (seed >> 16);
}

// An overlay of varied colours; alpha `alpha`, or varied when negative.
std::vector<uint32_t> overlay_pixels(const Rect &rect, int alpha, uint32_t seed) {
    std::vector<uint32_t> argb(size_t{rect.width} * rect.height);
    for (size_t i = 0; i < argb.size(); ++i) {
        const uint32_t bits = mix(seed * 7919 + static_cast<uint32_t>(i));
        const uint32_t a = alpha < 0 ? bits >> 24 : static_cast<uint32_t>(alpha);
        argb[i] = a << 24 | (bits & 0xffffff);
    }
    return argb;
}

struct BufferRelease {
    void operator()(GstBuffer *buffer) const { gst_buffer_unref(buffer); }
};
using Buffer = std::unique_ptr<GstBuffer, BufferRelease>;

// The pixels as GStreamer's blend is given them for frames like `frame`.
Buffer rectangle_pixels(const std::vector<uint32_t> &argb, const Rect &rect,
                        const GstVideoInfo &frame) {
    GstVideoInfo argb_info;
    gst_video_info_set_format(&argb_info, GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_RGB, rect.width,
                              rect.height);
    Buffer pixels(gst_buffer_new_allocate(nullptr, argb_info.size, nullptr));
    gst_buffer_fill(pixels.get(), 0, argb.data(), argb.size() * 4);
    if (!GST_VIDEO_INFO_IS_YUV(&frame)) {
        gst_buffer_add_video_meta(pixels.get(), GST_VIDEO_FRAME_FLAG_NONE,
                                  GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_RGB, rect.width,
                                  rect.height);
        return pixels;
    }
    GstVideoInfo ayuv_info;
    gst_video_info_set_format(&ayuv_info, GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_YUV, rect.width,
                              rect.height);
    ayuv_info.colorimetry = frame.colorimetry;
    Buffer ayuv(gst_buffer_new_allocate(nullptr, ayuv_info.size, nullptr));
    GstVideoFrame in, out;
    EXPECT_TRUE(gst_video_frame_map(&in, &argb_info, pixels.get(), GST_MAP_READ));
    EXPECT_TRUE(gst_video_frame_map(&out, &ayuv_info, ayuv.get(), GST_MAP_WRITE));
    GstVideoConverter *convert = gst_video_converter_new(&argb_info, &ayuv_info, nullptr);
    gst_video_converter_frame(convert, &in, &out);
    gst_video_converter_free(convert);
    gst_video_frame_unmap(&out);
    gst_video_frame_unmap(&in);
    gst_buffer_add_video_meta(ayuv.get(), GST_VIDEO_FRAME_FLAG_NONE,
                              GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_YUV, rect.width, rect.height);
    return ayuv;
}

struct Case {
    const char *name;
    uint32_t width, height;  // of the frame
    std::vector<Rect> rects;
    uint32_t gap_from = 0, gap_to = 0;  // columns of each overlay left wholly transparent
};

const Case kCases[] = {
    {"inside at odd places", 37, 23, {{5, 3, 13, 9}}},
    {"at even places", 36, 24, {{4, 2, 12, 10}}},
    {"one pixel wide at an odd column", 21, 15, {{7, 3, 1, 6}}},
    {"cut by the left and top", 37, 23, {{-5, -3, 11, 8}}},
    {"cut by the right and bottom", 37, 23, {{30, 18, 13, 9}}},
    {"larger than the frame", 19, 13, {{-3, -2, 25, 17}}},
    {"wholly outside", 37, 23, {{37, 4, 6, 6}, {-6, 4, 6, 6}, {3, -9, 6, 9}}},
    {"overlapping, in order", 37, 23, {{3, 3, 15, 11}, {10, 8, 17, 10}}},
    {"with a wide transparent gap", 61, 15, {{3, 2, 53, 9}}, 9, 47},
};

const GstVideoFormat kFormats[] = {
    GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_NV12, GST_VIDEO_FORMAT_YUY2, GST_VIDEO_FORMAT_UYVY,
    GST_VIDEO_FORMAT_BGRx, GST_VIDEO_FORMAT_BGRA, GST_VIDEO_FORMAT_RGBx, GST_VIDEO_FORMAT_RGBA,
    GST_VIDEO_FORMAT_xRGB, GST_VIDEO_FORMAT_ARGB, GST_VIDEO_FORMAT_xBGR, GST_VIDEO_FORMAT_ABGR,
};

const int kAlphas[] = {0, 1, 127, 128, 254, 255, -1};

// A frame of varied bytes; with `opaque`, the alpha or padding byte of RGB
// pixels is 255 as a camera's frames have it.
Buffer varied_frame(const GstVideoInfo &info, bool opaque) {
    std::vector<uint8_t> bytes(info.size);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(mix(static_cast<uint32_t>(i)));
    }
    if (opaque && GST_VIDEO_INFO_IS_RGB(&info)) {
        // The alpha or padding byte: the one the three colours leave.
        const guint padding = 6 - GST_VIDEO_INFO_COMP_POFFSET(&info, 0) -
                              GST_VIDEO_INFO_COMP_POFFSET(&info, 1) -
                              GST_VIDEO_INFO_COMP_POFFSET(&info, 2);
        for (size_t i = padding; i < bytes.size(); i += 4) {
            bytes[i] = 255;
        }
    }
    Buffer frame(gst_buffer_new_allocate(nullptr, info.size, nullptr));
    gst_buffer_fill(frame.get(), 0, bytes.data(), bytes.size());
    return frame;
}

std::vector<uint8_t> bytes_of(GstBuffer *buffer) {
    std::vector<uint8_t> bytes(gst_buffer_get_size(buffer));
    gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
    return bytes;
}

class BlendTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_F(BlendTest, WithinOneStepOfGStreamersBlend) {
    for (const GstVideoFormat format : kFormats) {
        for (const Case &c : kCases) {
            // RGB frames: opaque or not; YUV frames: overlays prepared from
            // ARGB or from the AYUV pixels GStreamer's blend is given.
            for (const bool variant : {true, false}) {
                const bool opaque =
                    variant || GST_VIDEO_FORMAT_INFO_IS_YUV(gst_video_format_get_info(format));
                const bool from_ayuv = !variant && opaque;
                GstVideoInfo info;
                gst_video_info_set_format(&info, format, c.width, c.height);
                if (GST_VIDEO_INFO_IS_YUV(&info)) {
                    // Not the default of frames this small.
                    gst_video_colorimetry_from_string(&info.colorimetry,
                                                      GST_VIDEO_COLORIMETRY_BT709);
                }
                for (const int alpha : kAlphas) {
                    SCOPED_TRACE(testing::Message()
                                 << gst_video_format_to_string(format) << ", " << c.name
                                 << ", alpha " << alpha << (opaque ? "" : ", frame not opaque")
                                 << (from_ayuv ? ", from AYUV" : ""));
                    Buffer expected = varied_frame(info, opaque);
                    Buffer actual = varied_frame(info, opaque);
                    const std::vector<uint8_t> before = bytes_of(actual.get());

                    GstVideoOverlayComposition *composition = nullptr;
                    camsim_blend::Preparer preparer(info);
                    ASSERT_TRUE(preparer.handled());
                    std::vector<camsim_blend::PreparedOverlay> prepared;
                    for (size_t i = 0; i < c.rects.size(); ++i) {
                        const Rect &rect = c.rects[i];
                        std::vector<uint32_t> argb =
                            overlay_pixels(rect, alpha, static_cast<uint32_t>(i + 1));
                        for (size_t p = 0; p < argb.size(); ++p) {
                            const uint32_t column = static_cast<uint32_t>(p % rect.width);
                            if (column >= c.gap_from && column < c.gap_to) {
                                argb[p] &= 0x00ffffffU;
                            }
                        }
                        Buffer pixels = rectangle_pixels(argb, rect, info);
                        GstVideoOverlayRectangle *rectangle = gst_video_overlay_rectangle_new_raw(
                            pixels.get(), rect.x, rect.y, rect.width, rect.height,
                            GST_VIDEO_OVERLAY_FORMAT_FLAG_NONE);
                        if (composition == nullptr) {
                            composition = gst_video_overlay_composition_new(rectangle);
                        } else {
                            gst_video_overlay_composition_add_rectangle(composition, rectangle);
                        }
                        gst_video_overlay_rectangle_unref(rectangle);
                        // As the driver holds them: rows further apart than
                        // their width, opaque white between them.
                        const uint32_t pitch = rect.width + 3;
                        std::vector<uint32_t> rows(size_t{pitch} * rect.height, 0xffffffffU);
                        for (uint32_t row = 0; row < rect.height; ++row) {
                            std::copy_n(&argb[size_t{row} * rect.width], rect.width,
                                        &rows[size_t{row} * pitch]);
                        }
                        std::optional<camsim_blend::PreparedOverlay> overlay;
                        if (from_ayuv) {
                            GstMapInfo map;
                            ASSERT_TRUE(gst_buffer_map(pixels.get(), &map, GST_MAP_READ));
                            overlay = preparer.prepare_ayuv(map.data, rect.width, rect.height,
                                                            rect.width * 4, rect.x, rect.y);
                            gst_buffer_unmap(pixels.get(), &map);
                        } else {
                            overlay = preparer.prepare(rows.data(), rect.width, rect.height, pitch,
                                                       rect.x, rect.y);
                        }
                        ASSERT_TRUE(overlay.has_value());
                        prepared.push_back(std::move(*overlay));
                    }
                    std::vector<const camsim_blend::PreparedOverlay *> list;
                    for (const auto &overlay : prepared) {
                        list.push_back(&overlay);
                    }

                    GstVideoFrame frame;
                    ASSERT_TRUE(
                        gst_video_frame_map(&frame, &info, expected.get(), GST_MAP_READWRITE));
                    EXPECT_TRUE(gst_video_overlay_composition_blend(composition, &frame));
                    gst_video_frame_unmap(&frame);
                    gst_video_overlay_composition_unref(composition);
                    ASSERT_TRUE(
                        gst_video_frame_map(&frame, &info, actual.get(), GST_MAP_READWRITE));
                    EXPECT_TRUE(camsim_blend::blend(list, &frame));
                    gst_video_frame_unmap(&frame);

                    const std::vector<uint8_t> want = bytes_of(expected.get());
                    const std::vector<uint8_t> got = bytes_of(actual.get());
                    size_t off = 0, changed = 0, first = want.size();
                    for (size_t i = 0; i < want.size(); ++i) {
                        if (std::abs(int{want[i]} - int{got[i]}) > 1) {
                            first = std::min(first, i);
                            ++off;
                        }
                        changed += want[i] != before[i];
                    }
                    EXPECT_EQ(off, 0u)
                        << "first at byte " << first << ": " << int{before[first]} << " before, "
                        << int{want[first]} << " expected, " << int{got[first]} << " blended";
                    // The case shows something wherever GStreamer's blend does.
                    if (alpha >= 127 && std::string(c.name) != "wholly outside") {
                        EXPECT_GT(changed, 0u);
                    }
                }
            }
        }
    }
}

TEST_F(BlendTest, LeavesWhollyTransparentStretchesOut) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRx, 64, 2);
    camsim_blend::Preparer preparer(info);
    // One row: 8 opaque pixels, 48 transparent ones, 8 opaque ones.
    std::vector<uint32_t> argb(64, 0x00ffffffU);
    std::fill_n(argb.begin(), 8, 0xff102030U);
    std::fill_n(argb.begin() + 56, 8, 0xff102030U);
    const auto overlay = preparer.prepare(argb.data(), 64, 1, 64, 0, 1);
    ASSERT_TRUE(overlay.has_value());
    EXPECT_EQ(overlay->covered_bytes(), 16u * 4);
    ASSERT_EQ(overlay->spans().size(), 2u);
    EXPECT_EQ(overlay->spans()[0].offset, 0u);
    EXPECT_EQ(overlay->spans()[0].length, 32u);
    EXPECT_EQ(overlay->spans()[1].offset, 224u);
    EXPECT_EQ(overlay->spans()[1].row, 1u);
}

TEST_F(BlendTest, LeavesOtherFormatsToGStreamer) {
    const uint32_t white = 0xffffffffU;
    for (const GstVideoFormat format :
         {GST_VIDEO_FORMAT_RGB, GST_VIDEO_FORMAT_NV21, GST_VIDEO_FORMAT_AYUV,
          GST_VIDEO_FORMAT_I420_10LE, GST_VIDEO_FORMAT_GRAY8}) {
        SCOPED_TRACE(gst_video_format_to_string(format));
        GstVideoInfo info;
        gst_video_info_set_format(&info, format, 16, 16);
        EXPECT_FALSE(camsim_blend::handles(format));
        camsim_blend::Preparer preparer(info);
        EXPECT_FALSE(preparer.handled());
        EXPECT_FALSE(preparer.prepare(&white, 1, 1, 1, 0, 0).has_value());
    }
}

TEST_F(BlendTest, RefusesFramesOfAnotherFormatOrSize) {
    GstVideoInfo prepared_for;
    gst_video_info_set_format(&prepared_for, GST_VIDEO_FORMAT_I420, 37, 23);
    camsim_blend::Preparer preparer(prepared_for);
    const std::vector<uint32_t> argb(16, 0xffff0000U);
    const auto overlay = preparer.prepare(argb.data(), 4, 4, 4, 2, 2);
    ASSERT_TRUE(overlay.has_value());
    EXPECT_EQ(overlay->covered_bytes(), 16u + 2 * 4u);  // luma, and two 2 x 2 chroma blocks
    for (const auto &[format, width] :
         {std::pair{GST_VIDEO_FORMAT_I420, 38u}, std::pair{GST_VIDEO_FORMAT_NV12, 37u}}) {
        GstVideoInfo info;
        gst_video_info_set_format(&info, format, width, 23);
        Buffer buffer = varied_frame(info, true);
        const std::vector<uint8_t> before = bytes_of(buffer.get());
        GstVideoFrame frame;
        ASSERT_TRUE(gst_video_frame_map(&frame, &info, buffer.get(), GST_MAP_READWRITE));
        EXPECT_FALSE(camsim_blend::blend(*overlay, &frame));
        gst_video_frame_unmap(&frame);
        EXPECT_EQ(bytes_of(buffer.get()), before);
    }
}

}  // namespace
