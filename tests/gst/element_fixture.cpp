/*
 * Turns flat ARGB pictures into GStreamer buffers of a raw video format and back, puts overlays
 * with test-drawn pixels or text descriptions together, and runs a launch line in a GstHarness. A
 * test builds a frame with frame_of(), sends it through Harness::push_pull(), reads the result
 * with picture_of() and compares pixels with near(). Counters and times come from the elements'
 * "stats" property. ElementTest starts the camera before each test and ends the overlay library
 * after it, so overlays are made between the two.
 */
#include "element_fixture.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "blend_element.h"
#include "camera_start.hpp"
#include "camsim.h"
#include "overlay_element.h"
#include "raw_overlay.hpp"

namespace gst_test {

// Each test's SetUp comes through here, and call_once lets only the first one register. gst_init()
// has to run before the elements are registered.
void init_gstreamer() {
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        // The elements compiled into this program, as the plugin files hold them.
        if (!zanthe_overlay_register_static() || !camsim_blend_register_static()) {
            std::abort();
        }
    });
}

Picture flat_picture(uint32_t width, uint32_t height, uint32_t argb) {
    return {width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, argb)};
}

namespace {

GstVideoInfo info_of(GstVideoFormat format, uint32_t width, uint32_t height) {
    // Needs no initialiser: gst_video_info_set_format() resets the structure before filling in
    // strides, offsets and size.
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, width, height);
    return info;
}

// ARGB words in memory are the bytes B, G, R, A.
constexpr GstVideoFormat kArgbWords = GST_VIDEO_FORMAT_BGRA;

// ASSERT_* returns from the enclosing function, which must therefore be void; the result goes into
// a buffer the caller allocated and still owns.
void convert(GstBuffer *from, const GstVideoInfo &from_info, GstBuffer *to,
             const GstVideoInfo &to_info) {
    GstVideoFrame in, out;
    ASSERT_TRUE(gst_video_frame_map(&in, &from_info, from, GST_MAP_READ));
    ASSERT_TRUE(gst_video_frame_map(&out, &to_info, to, GST_MAP_WRITE));
    GstVideoConverter *converter = gst_video_converter_new(
        const_cast<GstVideoInfo *>(&from_info), const_cast<GstVideoInfo *>(&to_info), nullptr);
    ASSERT_NE(converter, nullptr);
    gst_video_converter_frame(converter, &in, &out);
    gst_video_converter_free(converter);
    gst_video_frame_unmap(&out);
    gst_video_frame_unmap(&in);
}

}  // namespace

// The caller owns the returned buffer. BGRA rows have no padding, so the words are copied in one
// piece: 640x360 is 921600 bytes.
GstBuffer *frame_of(const Picture &picture, GstVideoFormat format) {
    const GstVideoInfo argb_info = info_of(kArgbWords, picture.width, picture.height);
    GstBuffer *argb = gst_buffer_new_allocate(nullptr, argb_info.size, nullptr);
    gst_buffer_fill(argb, 0, picture.argb.data(), picture.argb.size() * 4);
    if (format == kArgbWords) {
        return argb;
    }
    const GstVideoInfo info = info_of(format, picture.width, picture.height);
    GstBuffer *frame = gst_buffer_new_allocate(nullptr, info.size, nullptr);
    convert(argb, argb_info, frame, info);
    gst_buffer_unref(argb);
    return frame;
}

// Leaves the frame with the caller. The flat picture only provides storage of the right size for
// gst_buffer_extract(). Formats with subsampled chroma don't return the exact colours, hence the
// tolerance in near().
Picture picture_of(GstBuffer *frame, GstVideoFormat format, uint32_t width, uint32_t height) {
    Picture picture = flat_picture(width, height, 0);
    const GstVideoInfo info = info_of(format, width, height);
    const GstVideoInfo argb_info = info_of(kArgbWords, width, height);
    GstBuffer *argb = gst_buffer_new_allocate(nullptr, argb_info.size, nullptr);
    convert(frame, info, argb, argb_info);
    gst_buffer_extract(argb, 0, picture.argb.data(), picture.argb.size() * 4);
    gst_buffer_unref(argb);
    return picture;
}

// NV12 at 640x360 gives "video/x-raw,format=NV12,width=640,height=360,framerate=30/1".
std::string caps_of(GstVideoFormat format, uint32_t width, uint32_t height) {
    return std::string("video/x-raw,format=") + gst_video_format_to_string(format) +
           ",width=" + std::to_string(width) + ",height=" + std::to_string(height) +
           ",framerate=30/1";
}

void stamp_unix_time(GstBuffer *frame, int64_t unix_ns) {
    GstCaps *unix_time = gst_caps_new_empty_simple("timestamp/x-unix");
    gst_buffer_add_reference_timestamp_meta(frame, unix_time, static_cast<GstClockTime>(unix_ns),
                                            GST_CLOCK_TIME_NONE);
    // The meta holds its own reference to the caps, so only the local one is dropped.
    gst_caps_unref(unix_time);
}

// Compares blue, green and red at shifts 0, 8 and 16; alpha is ignored. With tolerance 2,
// 0xff102030 and 0x00122030 are near: red differs by exactly 2.
bool near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        // Signed before subtracting, as an unsigned difference would wrap below zero.
        const int difference =
            static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        if (std::abs(difference) > tolerance) {
            return false;
        }
    }
    return true;
}

::testing::AssertionResult near_colour(uint32_t actual, uint32_t expected, int tolerance) {
    if (near(actual, expected, tolerance)) {
        return ::testing::AssertionSuccess();
    }
    char text[96];
    std::snprintf(text, sizeof text, "0x%08x is not within %d of 0x%08x", actual, tolerance,
                  expected);
    return ::testing::AssertionFailure() << text;
}

void draw_raw(const RawOverlay &overlay, const Colouring &colour) {
    overlay_drm_info info{};
    ASSERT_EQ(overlay_get_drm_info(overlay.handle, &info), 0);
    uint32_t buffer = 0;
    ASSERT_EQ(overlay_get_buffer_handle(overlay.handle, &buffer, 0, nullptr), 0);
    // The buffer handle doubles as the mmap offset on the channel's descriptor.
    void *mapped = mmap(nullptr, overlay.desc.buffer_size, PROT_READ | PROT_WRITE, MAP_SHARED,
                        overlay_get_channel_fd(0), static_cast<off_t>(buffer));
    ASSERT_NE(mapped, MAP_FAILED);
    for (uint32_t y = 0; y < info.height; ++y) {
        // The pitch is in bytes and may exceed width * 4, so rows are stepped on a byte pointer.
        auto *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(mapped) +
                                                 static_cast<size_t>(y) * info.pitch);
        for (uint32_t x = 0; x < info.width; ++x) {
            row[x] = colour(x, y);
        }
    }
    munmap(mapped, overlay.desc.buffer_size);
    ASSERT_EQ(overlay_submit_buffer(overlay.handle, buffer, 0, 0), 0);
}

// Draws before making the overlay visible, so it never shows undrawn pixels. If creation fails,
// the test is marked failed and the overlay comes back with a handle that is not positive.
RawOverlay show_raw(int32_t stream, uint32_t width, uint32_t height, float x, float y,
                    const Colouring &colour, bool on_source, float scale) {
    RawOverlay overlay;
    overlay.desc = zt::argb_overlay_desc(width, height, x, y);
    overlay.desc.scale = scale;
    overlay.handle = overlay_create(&overlay.desc, 0, stream, on_source ? 1 : 0);
    EXPECT_GT(overlay.handle, 0);
    if (overlay.handle > 0) {
        draw_raw(overlay, colour);
        EXPECT_EQ(overlay_set_visibility(overlay.handle, 1, 0), 0);
    }
    return overlay;
}

overlay_text_desc text_desc(const char *text, int32_t size) {
    overlay_text_desc desc{};
    // Longer text is cut; the last byte stays zero from the initialiser and ends the string.
    std::strncpy(desc.text, text, OVERLAY_TEXT_SIZE - 1);
    desc.font_size = size;
    desc.colors[0] = OVERLAY_COLOR_WHITE;
    desc.colors[1] = OVERLAY_COLOR_BLACK;
    desc.colors[2] = OVERLAY_COLOR_BLACK;
    desc.desc.scale = 1.0f;
    return desc;
}

// The lookups go by factory name and give null for an element the launch line lacks. They read
// harness_, which must be initialised first.
Harness::Harness(const std::string &launch, const std::string &caps)
    : harness_(gst_harness_new_parse(launch.c_str())),
      element_(gst_harness_find_element(harness_, "zantheoverlay")),
      blend_(gst_harness_find_element(harness_, "camsimblend")) {
    gst_harness_set_src_caps_str(harness_, caps.c_str());
}

Harness::~Harness() {
    // The lookups returned references of our own, released before the harness goes.
    for (GstElement *element : {element_, blend_}) {
        if (element != nullptr) {
            gst_object_unref(element);
        }
    }
    gst_harness_teardown(harness_);
}

// Takes over the caller's reference to the frame; the returned buffer is the caller's to unref.
GstBuffer *Harness::push_pull(GstBuffer *frame) {
    return gst_harness_push_and_pull(harness_, frame);
}

namespace {

// The property read hands over a copy, which the caller frees.
GstStructure *stats_of(GstElement *element) {
    GstStructure *stats = nullptr;
    g_object_get(element, "stats", &stats, nullptr);
    return stats;
}

}  // namespace

// The overlay element is asked first, then the blend element; the first with a uint64 field of
// that name wins. A field of another type counts as not found, which fails the test and returns 0.
guint64 Harness::stat(const char *name) const {
    guint64 value = 0;
    bool found = false;
    for (GstElement *element : {element_, blend_}) {
        if (element == nullptr || found) {
            continue;
        }
        GstStructure *stats = stats_of(element);
        found = gst_structure_get_uint64(stats, name, &value);
        gst_structure_free(stats);
    }
    EXPECT_TRUE(found) << name;
    return value;
}

// Read separately because this field is a signed int64, which stat() would not match. The launch
// line must contain the overlay element.
gint64 Harness::last_frame_time() const {
    GstStructure *stats = stats_of(element_);
    gint64 value = 0;
    EXPECT_TRUE(gst_structure_get_int64(stats, "last-frame-time", &value));
    gst_structure_free(stats);
    return value;
}

std::string Harness::last_time_origin() const {
    GstStructure *stats = stats_of(element_);
    const char *origin = gst_structure_get_string(stats, "last-time-origin");
    // Copied before the structure that owns the string is freed.
    std::string text = origin != nullptr ? origin : "";
    gst_structure_free(stats);
    return text;
}

void ElementTest::SetUp() {
    init_gstreamer();
    zt::start_camera({0, 1});
}

// A Harness local to the test body is already destroyed here, so its pipeline stops before the
// library does.
void ElementTest::TearDown() {
    overlay_deinit();
}

}  // namespace gst_test
