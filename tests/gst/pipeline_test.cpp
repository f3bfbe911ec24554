// zantheoverlay and camsimblend in whole pipelines: state changes and the
// errors that tell the user what to do, properties refused while playing, a
// new picture size, the source picture blended before the split into two
// streams, the elements as gst-inspect-1.0 documents them, the encoder's
// plugin needing nothing of the simulated camera, and the README's pipeline
// writing two mp4 files whose decoded frames show each stream's overlays at
// its own size.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "camera_start.hpp"
#include "camsim.h"
#include "element_fixture.hpp"
#include "ovl_file.hpp"
#include "zanthe_test.hpp"

namespace gst_test {
namespace {

constexpr uint32_t kRed = 0xffff0000u;
constexpr uint32_t kBlue = 0xff0000ffu;
constexpr uint32_t kGrey = 0xff808080u;

uint32_t flat(uint32_t colour, uint32_t, uint32_t) {
    return colour;
}
Colouring flat_colour(uint32_t colour) {
    return [colour](uint32_t x, uint32_t y) { return flat(colour, x, y); };
}

overlay_text_desc scaled_text(const char *text) {
    overlay_text_desc desc = text_desc(text, 60);
    desc.font_size_mode = 1;
    desc.desc.position.x = 16;
    desc.desc.position.y = 16;
    return desc;
}

// A pipeline of gst-launch syntax, brought to NULL at the end.
class Pipeline {
  public:
    explicit Pipeline(const std::string &launch) {
        GError *error = nullptr;
        pipeline_ = gst_parse_launch(launch.c_str(), &error);
        EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
        if (error != nullptr) {
            g_error_free(error);
        }
    }
    ~Pipeline() {
        if (pipeline_ != nullptr) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
    }
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    GstElement *get() const { return pipeline_; }
    // The state change's result, waited for.
    GstStateChangeReturn change(GstState state) {
        if (gst_element_set_state(pipeline_, state) == GST_STATE_CHANGE_FAILURE) {
            return GST_STATE_CHANGE_FAILURE;
        }
        return gst_element_get_state(pipeline_, nullptr, nullptr, 10 * GST_SECOND);
    }
    // The text of the first error on the bus, waited for up to `wait`; ""
    // when there is none.
    std::string error_text(GstClockTime wait = 0) {
        GstBus *bus = gst_element_get_bus(pipeline_);
        GstMessage *message = gst_bus_timed_pop_filtered(bus, wait, GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        if (message == nullptr) {
            return "";
        }
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::string text = error->message;
        g_error_free(error);
        gst_message_unref(message);
        return text;
    }
    // The next frame of appsink `name` as ARGB.
    Picture pull(const char *name, uint32_t width, uint32_t height) {
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline_), name);
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
        gst_object_unref(sink);
        EXPECT_NE(sample, nullptr) << name;
        if (sample == nullptr) {
            return flat_picture(width, height, 0);
        }
        Picture picture =
            picture_of(gst_sample_get_buffer(sample), GST_VIDEO_FORMAT_BGRx, width, height);
        gst_sample_unref(sample);
        return picture;
    }

  private:
    GstElement *pipeline_ = nullptr;
};

// ---- errors and state changes --------------------------------------------------

struct StartCase {
    const char *name;
    const char *element;
    // What the test sets up before the element starts.
    void (*prepare)();
    const char *error;  // "" when starting succeeds
};

class Start : public ::testing::TestWithParam<StartCase> {
  protected:
    void SetUp() override { init_gstreamer(); }
    void TearDown() override { overlay_deinit(); }
};

TEST_P(Start, FailsWithWhatToDoAndLeavesNothingBehind) {
    const StartCase &c = GetParam();
    c.prepare();
    Pipeline pipeline(
        std::string("videotestsrc num-buffers=2 ! video/x-raw,width=64,height=48 ! ") + c.element +
        " ! fakesink");
    const GstStateChangeReturn result = pipeline.change(GST_STATE_PAUSED);
    if (c.error[0] != '\0') {
        EXPECT_EQ(result, GST_STATE_CHANGE_FAILURE);
        EXPECT_EQ(pipeline.error_text(), c.error);
    } else {
        EXPECT_NE(result, GST_STATE_CHANGE_FAILURE) << pipeline.error_text();
    }
    EXPECT_EQ(pipeline.change(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(camsim_overlay_count(), 0u);
    EXPECT_EQ(camsim_visible_map_streams(nullptr, 0), 0);
}

void no_device() {
    ASSERT_EQ(camsim_reset(), 0);
    ASSERT_EQ(camsim_set_node_present(1, 0), 0);  // "/dev/cam0", which channel 0 uses
}
void no_registry() {
    ASSERT_EQ(camsim_reset(), 0);
}
void streams_0_and_1() {
    zt::start_camera({0, 1});
}

INSTANTIATE_TEST_SUITE_P(
    Element, Start,
    ::testing::Values(
        StartCase{"NoDevice", "zantheoverlay", no_device,
                  "No camera device for channel 0: run on the camera, or on a PC under the "
                  "simulated camera (zanthe-launch gst-launch-1.0 ...)"},
        StartCase{"NoRegistry", "zantheoverlay stream=1", no_registry,
                  "No overlay registry: set it up first (zanthectl init, then zanthectl stream "
                  "add 1)"},
        StartCase{"StreamNotInTheRegistry", "zantheoverlay stream=5", streams_0_and_1,
                  "Stream 5 is not in the overlay registry: add it (zanthectl stream add 5) or "
                  "set add-stream=true"},
        StartCase{"StreamAdded", "zantheoverlay stream=5 add-stream=true", streams_0_and_1, ""},
        StartCase{"SourcePictureIsNoStream", "zantheoverlay stream=-1", streams_0_and_1,
                  "zantheoverlay encodes one stream (stream=0..15); the channel's source "
                  "overlays are drawn by the camera before its scaler: on the simulated camera "
                  "use camsimblend stream=-1 before the split into streams"},
        StartCase{"BlendWithoutRegistry", "camsimblend stream=-1 ! camsimblend stream=3",
                  no_registry, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A stream has one encoder: with a context of stream 0 held (here by this
// process), the element does not start, and says who holds it.
TEST_F(ElementTest, AStreamAnotherContextHoldsIsRefusedAtTheStart) {
    overlay_stream_context *held =
        overlay_stream_context_create(overlay_get_channel_fd(0), 0, 0, 2, 64, 48, 0, 0, 7);
    ASSERT_NE(held, nullptr);
    {
        Pipeline pipeline(
            "videotestsrc num-buffers=2 ! video/x-raw,width=64,height=48 ! zantheoverlay "
            "stream=0 ! fakesink");
        EXPECT_EQ(pipeline.change(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
        EXPECT_EQ(pipeline.error_text(),
                  "Stream 0 of channel 0 already has a stream context, in process " +
                      std::to_string(getpid()) + ": one encoder per stream (stop that one first)");
        EXPECT_EQ(pipeline.change(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    }
    overlay_stream_context_destroy(held);
}

// The same context made between the start and the first caps: the element
// cannot make its own, and says who holds the stream (not "out of memory").
TEST_F(ElementTest, AStreamTakenAfterTheStartIsRefusedAtTheCaps) {
    Pipeline pipeline("appsrc name=source ! zantheoverlay stream=0 ! fakesink");
    // Started (the sink prerolls later), with no caps yet.
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    overlay_stream_context *held =
        overlay_stream_context_create(overlay_get_channel_fd(0), 0, 0, 2, 64, 48, 0, 0, 7);
    ASSERT_NE(held, nullptr);
    GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline.get()), "source");
    ASSERT_NE(source, nullptr);
    GstCaps *caps = gst_caps_from_string("video/x-raw,format=I420,width=64,height=48");
    g_object_set(source, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_app_src_push_buffer(GST_APP_SRC(source),
                            gst_buffer_new_allocate(nullptr, 64 * 48 * 3 / 2, nullptr));
    gst_object_unref(source);
    EXPECT_EQ(pipeline.error_text(10 * GST_SECOND),
              "Stream 0 of channel 0 already has a stream context, in process " +
                  std::to_string(getpid()) + ": one encoder per stream (stop that one first)");
    EXPECT_EQ(pipeline.change(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    overlay_stream_context_destroy(held);
}

TEST_F(ElementTest, AddStreamMakesTheStreamTable) {
    ASSERT_NE(access("/dev/shm/ovl_strm_5", F_OK), 0);
    Pipeline pipeline(
        "videotestsrc num-buffers=1 ! zantheoverlay stream=5 add-stream=true ! fakesink");
    ASSERT_NE(pipeline.change(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(access("/dev/shm/ovl_strm_5", F_OK), 0);
}

// What is read at start is refused while playing, with a warning that says
// so, and reads back as the value in use; what may change while playing
// changes.
TEST_F(ElementTest, StartOnlyPropertiesAreRefusedWhilePlaying) {
    Pipeline pipeline(
        "videotestsrc is-live=true ! video/x-raw,width=64,height=48 ! "
        "zantheoverlay name=encoder stream=0 ! camsimblend name=blend stream=0 ! fakesink");
    ASSERT_EQ(pipeline.change(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS)
        << pipeline.error_text();
    GstBus *bus = gst_element_get_bus(pipeline.get());
    struct Case {
        const char *element, *property;
        int value;    // set while playing
        int kept;     // what reads back
        bool warned;  // a warning on the bus
    };
    for (const Case &c :
         {Case{"encoder", "stream", 1, 0, true}, Case{"blend", "stream", -1, 0, true},
          Case{"encoder", "channel", 3, 0, true}, Case{"blend", "channel", 3, 0, true},
          Case{"encoder", "buffer-depth", 5, 2, true},
          Case{"encoder", "time-source", 3, 3, false}}) {
        SCOPED_TRACE(std::string(c.element) + " " + c.property);
        GstElement *element = gst_bin_get_by_name(GST_BIN(pipeline.get()), c.element);
        ASSERT_NE(element, nullptr);
        GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), c.property);
        GValue given = G_VALUE_INIT, read = G_VALUE_INIT, as_int = G_VALUE_INIT;
        g_value_init(&given, G_TYPE_INT);
        g_value_set_int(&given, c.value);
        GValue typed = G_VALUE_INIT;
        g_value_init(&typed, spec->value_type);
        if (G_TYPE_IS_ENUM(spec->value_type)) {
            g_value_set_enum(&typed, c.value);
        } else {
            ASSERT_TRUE(g_value_transform(&given, &typed));
        }
        g_object_set_property(G_OBJECT(element), c.property, &typed);
        g_value_init(&read, spec->value_type);
        g_object_get_property(G_OBJECT(element), c.property, &read);
        g_value_init(&as_int, G_TYPE_INT);
        if (G_TYPE_IS_ENUM(spec->value_type)) {
            g_value_set_int(&as_int, g_value_get_enum(&read));
        } else {
            ASSERT_TRUE(g_value_transform(&read, &as_int));
        }
        EXPECT_EQ(g_value_get_int(&as_int), c.kept);
        for (GValue *value : {&given, &typed, &read, &as_int}) {
            g_value_unset(value);
        }
        gst_object_unref(element);

        GstMessage *warning = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING);
        ASSERT_EQ(warning != nullptr, c.warned);
        if (warning != nullptr) {
            GError *error = nullptr;
            gst_message_parse_warning(warning, &error, nullptr);
            EXPECT_EQ(std::string(error->message),
                      std::string("Property \"") + c.property +
                          "\" takes effect at start: set it in the NULL or READY state (it "
                          "keeps its value)");
            g_error_free(error);
            gst_message_unref(warning);
        }
    }
    gst_object_unref(bus);
}

// The stream's own kernel overlays (its text, drawn for it) live while the
// element runs; going to NULL takes them all out of the driver, and the
// client's raw overlay stays.
TEST_F(ElementTest, GoingToNullLeavesNoKernelOverlayOfTheStream) {
    show_raw(0, 16, 16, 8, 8, flat_colour(kRed));
    overlay_text_desc label = scaled_text("Entrance");
    const int text = overlay_text_create(&label, 0, 0, 0);
    ASSERT_EQ(overlay_set_visibility(text, 1, 0), 0);
    ASSERT_EQ(camsim_overlay_count(), 1u);
    for (int round = 0; round < 2; ++round) {
        Pipeline pipeline(
            "videotestsrc num-buffers=3 ! video/x-raw,width=320,height=180 ! "
            "zantheoverlay stream=0 ! fakesink");
        ASSERT_EQ(pipeline.change(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
        GstBus *bus = gst_element_get_bus(pipeline.get());
        GstMessage *eos = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GST_MESSAGE_EOS);
        ASSERT_NE(eos, nullptr);
        gst_message_unref(eos);
        gst_object_unref(bus);
        EXPECT_EQ(camsim_overlay_count(), 2u);  // the raw overlay and the stream's text
        EXPECT_EQ(visible_map(0).size(), 2u);
        EXPECT_EQ(pipeline.change(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        EXPECT_EQ(camsim_overlay_count(), 1u) << "round " << round;
        EXPECT_EQ(visible_map(0).size(), 0u);
    }
}

// A new picture size makes a new stream context: the text is laid out again
// for it, the old stream overlay leaves the driver.
TEST_F(ElementTest, RenegotiationLaysTheStreamOutForTheNewSize) {
    overlay_text_desc label = scaled_text("Entrance");
    const int text = overlay_text_create(&label, 0, 0, 0);
    ASSERT_EQ(overlay_set_visibility(text, 1, 0), 0);
    const GstVideoFormat format = GST_VIDEO_FORMAT_BGRx;
    Harness h("zantheoverlay stream=0 ! camsimblend stream=0", caps_of(format, 640, 360));
    auto run_frame = [&](uint32_t width, uint32_t height) {
        GstBuffer *out = h.push_pull(frame_of(flat_picture(width, height, kGrey), format));
        Picture picture = picture_of(out, format, width, height);
        gst_buffer_unref(out);
        return picture;
    };
    const Picture small = run_frame(640, 360);
    std::vector<uint32_t> map = visible_map(0);
    ASSERT_EQ(map.size(), 1u);
    camsim_overlay_info first{};
    ASSERT_EQ(camsim_overlay_get(map[0], &first), 0);

    gst_harness_set_src_caps_str(h.get(), caps_of(format, 1280, 720).c_str());
    const Picture big = run_frame(1280, 720);
    map = visible_map(0);
    ASSERT_EQ(map.size(), 1u);
    camsim_overlay_info second{};
    ASSERT_EQ(camsim_overlay_get(map[0], &second), 0);
    EXPECT_EQ(camsim_overlay_count(), 1u);  // the first one is gone
    // Laid out for twice the height: about twice the size (the font size
    // is truncated after scaling, so not exactly).
    EXPECT_NEAR(static_cast<double>(second.width) / first.width, 2.0, 0.15);
    EXPECT_NEAR(static_cast<double>(second.height) / first.height, 2.0, 0.15);
    // The opaque black box behind the text in both frames.
    EXPECT_EQ(small.at(18, 18) & 0xffffffu, 0u);
    EXPECT_EQ(small.at(16 + first.width + 2, 18), kGrey);
    EXPECT_EQ(big.at(16 + first.width + 2, 18) & 0xffffffu, 0u);
    EXPECT_EQ(big.at(16 + second.width + 2, 18), kGrey);
    EXPECT_EQ(h.stat("setup-failures"), 0u);
}

// ---- two streams ---------------------------------------------------------------

// The source picture's camsimblend before the split blends the source
// overlays once, as the camera burns them into its source picture: both
// streams show them, the smaller one shrunk with the picture.  Each stream's
// encoder and camsimblend then add the stream's own overlays.
TEST_F(ElementTest, TwoStreamsInOnePipelineEachShowTheirOwnOverlays) {
    ASSERT_EQ(camsim_set_area_config(1, 0, 640, 360), 0);  // the source picture
    show_raw(-1, 64, 32, 40, 20, flat_colour(0xff00ff00u), true);
    show_raw(0, 32, 32, 400, 200, flat_colour(kRed));
    show_raw(1, 16, 16, 100, 100, flat_colour(kBlue));

    Pipeline pipeline(
        "videotestsrc num-buffers=2 pattern=solid-color foreground-color=0xff808080 ! "
        "video/x-raw,format=BGRx,width=640,height=360,framerate=30/1 ! "
        "camsimblend stream=-1 ! tee name=split "
        "split. ! queue ! zantheoverlay stream=0 ! camsimblend stream=0 ! "
        "appsink name=stream0 sync=false "
        "split. ! queue ! videoscale ! video/x-raw,width=320,height=180 ! "
        "zantheoverlay stream=1 ! camsimblend stream=1 ! appsink name=stream1 sync=false");
    ASSERT_EQ(pipeline.change(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS)
        << pipeline.error_text();
    const Picture zero = pipeline.pull("stream0", 640, 360);
    const Picture one = pipeline.pull("stream1", 320, 180);

    EXPECT_EQ(zero.at(42, 22), 0xff00ff00u);                   // the source overlay
    EXPECT_EQ(zero.at(410, 210), kRed);                        // stream 0's own
    EXPECT_EQ(zero.at(105, 105), kGrey);                       // not stream 1's
    EXPECT_TRUE(near_colour(one.at(22, 12), 0xff00ff00u, 1));  // shrunk: 20,10 .. 52,26
    EXPECT_EQ(one.at(105, 105), kBlue);                        // stream 1's own, at its own pixels
    EXPECT_TRUE(near_colour(one.at(205, 105), kGrey, 1));      // not stream 0's
    EXPECT_TRUE(near_colour(one.at(56, 12), kGrey, 1));
}

// ---- gst-inspect-1.0 ---------------------------------------------------------------

// What programs of GStreamer's own run with: a registry of this test's own;
// and, in sanitizer builds (whose runtime zanthe-launch preloads into them),
// no leak check of those uninstrumented programs (their exit is GStreamer's)
// and no thread check of GStreamer's own calls (its atomics are invisible to
// the checker); the element and the library in them are checked.  Set
// through env(1), which replaces a variable rather than adding a second one.
std::vector<std::string> gstreamer_program_env() {
    return {"/usr/bin/env", "GST_REGISTRY=" + zt::scratch_dir() + "/registry.bin",
            "ASAN_OPTIONS=detect_leaks=0",
            "TSAN_OPTIONS=halt_on_error=1:ignore_noninstrumented_modules=1"};
}

// Runs a command through the build's zanthe-launch.
zt::ProgramRun launch(const std::vector<std::string> &command) {
    std::vector<std::string> args = gstreamer_program_env();
    args.emplace_back(ZANTHE_LAUNCH);
    args.insert(args.end(), command.begin(), command.end());
    return zt::run_program(args);
}

struct InspectCase {
    const char *element;
    std::vector<const char *> lines;  // each somewhere in what gst-inspect-1.0 prints
};

class GstInspect : public ::testing::TestWithParam<InspectCase> {};

TEST_P(GstInspect, DocumentsTheElementWithoutWarnings) {
    const InspectCase &c = GetParam();
    const zt::ProgramRun run = launch({GST_INSPECT, c.element});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const char *expected : c.lines) {
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Elements, GstInspect,
    ::testing::Values(
        InspectCase{"zantheoverlay",
                    {"Long-name                Camera stream overlays",
                     "Klass                    Filter/Video", "Name                     zanthe",
                     "Filename                 " ZANTHE_PLUGIN,
                     "format: { (string)I420, (string)YV12, (string)NV12",
                     "channel             : Video channel of the camera (0..15)",
                     "stream              : Stream this element encodes",
                     "buffer-depth        : Buffer depth of the stream context",
                     "type-filter         : Overlay types the stream shows",
                     "time-source         : Where a frame's time for the text modifiers",
                     "(0): auto             - The frame's own wall-clock time",
                     "add-stream          : Add the stream to the overlay registry",
                     "stats               : Frames set up, failed set-ups",
                     "flags: readable, writable, changeable only in NULL or READY state"}},
        InspectCase{"camsimblend",
                    {"Long-name                Simulated camera compositor",
                     "Klass                    Filter/Effect/Video",
                     "Name                     camsim", "Filename                 " CAMSIM_PLUGIN,
                     "format: { (string)I420, (string)YV12, (string)NV12",
                     "channel             : Video channel of the camera (0..15)",
                     "stream              : Stream whose visible map is drawn; -1: the channel's "
                     "shown source overlays",
                     "stats               : Frames drawn, overlay pictures converted"}}),
    [](const auto &info) { return std::string(info.param.element); });

// ---- the encoder's plugin on a machine without the simulated camera ---------------

// The encoder's plugin imports nothing of the simulated camera; camsimblend's
// plugin is the one that links it.
TEST(Plugins, OnlyTheCompositorsPluginUsesTheSimulatedCamera) {
    struct Case {
        const char *plugin;
        bool uses_camsim;
    };
    for (const Case &c : {Case{ZANTHE_PLUGIN, false}, Case{CAMSIM_PLUGIN, true}}) {
        const zt::ProgramRun run = zt::run_program({NM, "-D", "-u", c.plugin});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(" U overlay_"), std::string::npos) << c.plugin << "\n" << run.out;
        EXPECT_EQ(run.out.find("camsim_") != std::string::npos, c.uses_camsim) << c.plugin << "\n"
                                                                               << run.out;
    }
}

// Without the simulated driver (no zanthe-launch, so no /dev/cam0 on a PC)
// the encoder still loads and starts as far as the library gets: the one
// error is the device it truly needs.
TEST(Plugins, EncoderWithoutTheSimulatedCameraAsksOnlyForTheDevice) {
    // Asked of a program of its own: this one's file calls see the simulated driver.
    if (zt::run_program({"/usr/bin/test", "-e", "/dev/cam0"}).status == 0) {
        GTEST_SKIP() << "this machine has a camera device";
    }
    std::vector<std::string> args = gstreamer_program_env();
    // Only the encoder's plugin folder; a sanitizer build's runtime alone
    // preloaded (the program is not instrumented).
    args.insert(args.end(), {"GST_PLUGIN_PATH=" + std::string(ZANTHE_PLUGIN_DIR),
                             "LD_PRELOAD=" SANITIZER_RUNTIME, GST_LAUNCH, "videotestsrc",
                             "num-buffers=1", "!", "zantheoverlay", "!", "fakesink"});
    const zt::ProgramRun run = zt::run_program(args);
    const std::string said = run.out + run.err;
    EXPECT_EQ(run.status, 255) << said;  // gst-launch-1.0 exits with -1
    EXPECT_NE(said.find("ZantheOverlay:zantheoverlay0: No camera device for channel 0: run on "
                        "the camera, or on a PC under the simulated camera (zanthe-launch "
                        "gst-launch-1.0 ...)"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("camsim"), std::string::npos) << said;
}

// ---- the README's pipeline -----------------------------------------------------------

// The shell command of the block after `marker` in README.md, lines joined.
std::string readme_command(const std::string &marker) {
    std::ifstream readme(README_PATH);
    std::string line, command;
    bool found = false, inside = false;
    while (std::getline(readme, line)) {
        if (!found) {
            found = line.find(marker) != std::string::npos;
            continue;
        }
        if (line.rfind("```", 0) == 0) {
            if (inside) {
                break;
            }
            inside = true;
            continue;
        }
        if (inside) {
            command += line + "\n";
        }
    }
    return command;
}

// The last frame of an mp4 file as ARGB.
Picture last_decoded_frame(const std::string &path, uint32_t width, uint32_t height, int *frames) {
    Pipeline decode("filesrc location=" + path +
                    " ! qtdemux ! avdec_h264 ! videoconvert ! video/x-raw,format=BGRx ! "
                    "appsink name=out sync=false");
    Picture last = flat_picture(width, height, 0);
    *frames = 0;
    if (decode.change(GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        ADD_FAILURE() << decode.error_text();
        return last;
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(decode.get()), "out");
    while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        EXPECT_EQ(static_cast<uint32_t>(info.width), width);
        EXPECT_EQ(static_cast<uint32_t>(info.height), height);
        last = picture_of(gst_sample_get_buffer(sample), GST_VIDEO_FORMAT_BGRx, width, height);
        gst_sample_unref(sample);
        ++*frames;
    }
    gst_object_unref(sink);
    return last;
}

// The mean colour of a rectangle, each channel within `tolerance` of `argb`.
::testing::AssertionResult area_is(const Picture &p, uint32_t x, uint32_t y, uint32_t width,
                                   uint32_t height, uint32_t argb, int tolerance) {
    uint64_t sums[3] = {0, 0, 0};
    for (uint32_t py = y; py < y + height; ++py) {
        for (uint32_t px = x; px < x + width; ++px) {
            for (int c = 0; c < 3; ++c) {
                sums[c] += (p.at(px, py) >> (8 * c)) & 0xff;
            }
        }
    }
    const uint64_t n = static_cast<uint64_t>(width) * height;
    const uint32_t mean = 0xff000000u | static_cast<uint32_t>(sums[2] / n) << 16 |
                          static_cast<uint32_t>(sums[1] / n) << 8 |
                          static_cast<uint32_t>(sums[0] / n);
    return near_colour(mean, argb, tolerance);
}

// Runs a README command as a user runs it: zanthe-launch on the PATH, in
// `folder`.
zt::ProgramRun run_as_user(const std::string &command, const std::string &folder) {
    std::vector<std::string> args = gstreamer_program_env();
    args.insert(args.end(), {"/bin/sh", "-c",
                             std::string("PATH=") + ZANTHE_LAUNCH_DIR + ":\"$PATH\" && cd '" +
                                 folder + "' && " + command});
    return zt::run_program(args);
}

// The README's desktop pipeline, into a fakesink for a few frames: the
// source picture's compositor, the stream's encoder and its compositor.
TEST_F(ElementTest, ReadmeWindowPipelineRunsThroughBothElements) {
    std::string command = readme_command("<!-- zantheoverlay: one stream into a window -->");
    ASSERT_NE(command.find("camsimblend stream=-1 ! zantheoverlay stream=0 ! camsimblend stream=0"),
              std::string::npos)
        << command;
    for (const auto &[from, to] :
         {std::pair{"is-live=true", "is-live=true num-buffers=5"}, {"autovideosink", "fakesink"}}) {
        const size_t at = command.find(from);
        ASSERT_NE(at, std::string::npos) << command;
        command.replace(at, std::strlen(from), to);
    }
    const zt::ProgramRun run = run_as_user(command, zt::scratch_dir());
    ASSERT_EQ(run.status, 0) << command << run.out << run.err;
    EXPECT_NE(run.out.find("Got EOS from element \"pipeline0\"."), std::string::npos) << run.out;
    EXPECT_EQ(visible_map(0).size(), 0u);  // the stream context went with the pipeline
}

TEST_F(ElementTest, ReadmePipelineWritesTwoMp4FilesWithEachStreamsOverlays) {
    const std::string command = readme_command("<!-- zantheoverlay: two mp4 files -->");
    ASSERT_NE(command.find("zanthe-launch gst-launch-1.0"), std::string::npos) << command;
    for (const char *element :
         {"camsimblend stream=-1", "zantheoverlay stream=0 ! camsimblend stream=0",
          "zantheoverlay stream=1 ! camsimblend stream=1"}) {
        ASSERT_NE(command.find(element), std::string::npos) << command;
    }
    // Orange (absent from the test pattern): a scalable picture centred in
    // every stream, 300 x 150 at 1920 x 1080.
    constexpr uint32_t kOrange = 0xffff8000u, kLightGreen = 0xff80ff80u;
    zt::Picture orange;
    orange.width = 300;
    orange.height = 150;
    orange.pixels.assign(300 * 150, kOrange);
    const std::string picture_path =
        zt::write_picture("orange.ovl", zt::as_scalable(orange, 1920, 1080));
    overlay_image_desc picture{};
    std::snprintf(picture.path, sizeof picture.path, "%s", picture_path.c_str());
    picture.desc.position.x = 0.5f;
    picture.desc.position.y = 0.5f;
    picture.desc.position.anchor_x = 0.5f;
    picture.desc.position.anchor_y = 0.5f;
    picture.desc.position.coord_type = OVERLAY_COORD_NORMALISED;
    const int picture_handle = overlay_image_create(&picture, 0, -1, 0);
    ASSERT_GT(picture_handle, 0);
    ASSERT_EQ(overlay_set_visibility(picture_handle, 1, 0), 0);
    // A light green source overlay, 120 x 60 at (300, 150) of the source.
    show_raw(-1, 120, 60, 300, 150, flat_colour(kLightGreen), true);

    const std::string folder = zt::scratch_dir() + "/mp4";
    ASSERT_EQ(zt::run_program({"/bin/mkdir", "-p", folder}).status, 0);
    const zt::ProgramRun run = run_as_user(command, folder);
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    struct Stream {
        const char *file;
        uint32_t width, height;
    };
    for (const Stream &s : {Stream{"stream0.mp4", 1920, 1080}, Stream{"stream1.mp4", 640, 360}}) {
        SCOPED_TRACE(s.file);
        int frames = 0;
        const Picture p = last_decoded_frame(folder + "/" + s.file, s.width, s.height, &frames);
        EXPECT_EQ(frames, 60);
        const uint32_t k = 1920 / s.width;  // 1 or 3
        // The picture at the stream's size, centred: inside orange, just
        // outside not.
        const uint32_t w = 300 / k, h = 150 / k;
        const uint32_t left = (s.width - w) / 2, top = (s.height - h) / 2;
        EXPECT_TRUE(area_is(p, left + 3, top + 3, w - 6, h - 6, kOrange, 24));
        EXPECT_FALSE(area_is(p, left - 6, top, 3, h, kOrange, 48));
        EXPECT_FALSE(area_is(p, left + w + 3, top, 3, h, kOrange, 48));
        EXPECT_FALSE(area_is(p, left, top - 6, w, 3, kOrange, 48));
        // The source overlay, shrunk with the source picture.
        EXPECT_TRUE(area_is(p, 300 / k + 3, 150 / k + 3, 120 / k - 6, 60 / k - 6, kLightGreen, 24));
        EXPECT_FALSE(area_is(p, 300 / k + 120 / k + 3, 150 / k, 3, 60 / k, kLightGreen, 48));
    }
}

}  // namespace
}  // namespace gst_test
