// camsimctl shows and resets the simulated camera's state; camsnap composes
// a stream as the camera does (the source picture shrunk to a smaller
// stream, the stream's own overlays at its size), writes to standard output
// and refuses a stream the camera does not have.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_start.hpp"
#include "camsim.h"
#include "png_frame.hpp"
#include "raw_overlay.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

// Gives each test its program run. A negative status marks a program that could not be started;
// the check is non-fatal, so the caller still gets the result and its own comparisons report what
// followed.
zt::ProgramRun run(const std::vector<std::string> &args) {
    const zt::ProgramRun o = zt::run_program(args);
    EXPECT_GE(o.status, 0) << "cannot start " << args[0];
    return o;
}

constexpr uint32_t kBlue = 0xff0000ffu;
constexpr uint32_t kRed = 0xffff0000u;

// Channel 0's source picture is 192 x 108.  A shown 64 x 32 source overlay
// at (10, 20), opaque blue, and an 8 x 8 stream overlay at (40, 30), opaque
// red, on the visible map of stream 3.
class CameraToolsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(zt::start_camera({0}));
        // Channels without an input flag of their own use node 1, "/dev/cam0".
        ASSERT_EQ(camsim_set_area_config(1, 0, 192, 108), 0);
        overlay_desc source = zt::argb_overlay_desc(64, 32, 10, 20);
        ASSERT_EQ(overlay_create(&source, 0, -1, 1), 1);
        ASSERT_TRUE(zt::fill_raw_overlay(1, source.buffer_size, kBlue));
        ASSERT_EQ(overlay_set_visibility(1, 1, 0), 0);
        overlay_desc own = zt::argb_overlay_desc(8, 8, 40, 30);
        ASSERT_EQ(overlay_create(&own, 0, 3, 0), 2);
        ASSERT_TRUE(zt::fill_raw_overlay(2, own.buffer_size, kRed));
        const uint32_t ids[] = {2};
        ASSERT_EQ(o_encode_set_visible_map(overlay_get_channel_fd(0), 3, ids, 1), 0);
    }
    void TearDown() override { overlay_deinit(); }
};

TEST_F(CameraToolsTest, StatusShowsOverlaysBuffersAndMapsAndResetClearsThem) {
    const zt::ProgramRun shown = run({CAMSIMCTL, "status"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out,
              "overlays: 2\n"
              "  overlay 1: node 1, channel 0, stream -1, source, shown, ARGB8888 64x32\n"
              "    at 10,20 (pixels), anchor 0,0 (of its size)\n"
              "    buffers: 2 of 8192 bytes (1 sub-buffers, pitch 256), displayed 0, handed out "
              "0, submits 1\n"
              "  overlay 2: node 1, channel 0, stream 3, stream overlay, ARGB8888 8x8\n"
              "    at 40,30 (pixels), anchor 0,0 (of its size)\n"
              "    buffers: 2 of 256 bytes (1 sub-buffers, pitch 32), displayed 0, handed out "
              "0, submits 1\n"
              "visible maps: 1\n"
              "  stream 3: 2\n");

    const zt::ProgramRun reset = run({CAMSIMCTL, "-v", "reset"});
    EXPECT_EQ(reset.status, 0) << reset.err;
    EXPECT_EQ(reset.out, "");
    EXPECT_EQ(camsim_overlay_count(), 0u);
    EXPECT_EQ(run({CAMSIMCTL, "--verbose", "status"}).out, "overlays: 0\nvisible maps: 0\n");

    const zt::ProgramRun unknown = run({CAMSIMCTL, "restart"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err.rfind("camsimctl: unknown command 'restart'\n", 0), 0u) << unknown.err;
    EXPECT_EQ(run({CAMSIMCTL}).status, 2);
}

// Positions read as the tools take them: fractions of the picture for a
// normalised overlay (the driver holds 1638 and 4096 of 16384 for 0.1 and
// 0.25), anchors as fractions of its size (an offset of 16 of 64 pixels is
// 0.25); the same in JSON with the driver's own units beside them.
TEST_F(CameraToolsTest, StatusPrintsPositionsAsTheToolsTakeThemAndAsJson) {
    overlay_desc placed = zt::argb_overlay_desc(64, 32, 0.1f, 0.25f);
    placed.position.coord_type = OVERLAY_COORD_NORMALISED;
    placed.position.anchor_x = 0.25f;
    placed.position.anchor_y = 0.5f;
    ASSERT_EQ(overlay_create(&placed, 0, -1, 1), 3);
    camsim_overlay_info info{};
    ASSERT_EQ(camsim_overlay_get(3, &info), 0);
    ASSERT_EQ(info.x, 1638u);
    ASSERT_EQ(info.y, 4096u);
    ASSERT_EQ(info.anchor_x, 16u);

    const zt::ProgramRun shown = run({CAMSIMCTL, "status"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("  overlay 3: node 1, channel 0, stream -1, source, hidden, ARGB8888 "
                             "64x32\n    at 0.1,0.25 (fractions of the picture), anchor 0.25,0.5 "
                             "(of its size)\n"),
              std::string::npos)
        << shown.out;

    const zt::ProgramRun json = run({CAMSIMCTL, "status", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    const std::string third = json.out.substr(json.out.find("\"kernel_id\": 3"));
    EXPECT_EQ(third.substr(0, third.find("\"buffers\"")),
              "\"kernel_id\": 3,\n"
              "      \"node\": 1,\n"
              "      \"channel\": 0,\n"
              "      \"stream\": -1,\n"
              "      \"on_source\": true,\n"
              "      \"source_shown\": false,\n"
              "      \"format\": \"ARGB8888\",\n"
              "      \"width\": 64,\n"
              "      \"height\": 32,\n"
              "      \"at\": {\n"
              "        \"x\": 0.1,\n"
              "        \"y\": 0.25,\n"
              "        \"normalised\": true\n"
              "      },\n"
              "      \"anchor\": {\n"
              "        \"x\": 0.25,\n"
              "        \"y\": 0.5\n"
              "      },\n"
              "      \"driver\": {\n"
              "        \"x\": 1638,\n"
              "        \"y\": 4096,\n"
              "        \"anchor_x\": 16,\n"
              "        \"anchor_y\": 16,\n"
              "        \"coord_type\": 2\n"
              "      },\n"
              "      ");
    EXPECT_NE(json.out.find("\"visible_maps\": [\n    {\n      \"stream\": 3,\n      "
                            "\"overlays\": [\n        2\n      ]\n    }\n  ]\n}\n"),
              std::string::npos)
        << json.out;

    const zt::ProgramRun reset_json = run({CAMSIMCTL, "--json", "reset"});
    EXPECT_EQ(reset_json.status, 2);
    EXPECT_EQ(reset_json.err.rfind("camsimctl: --json goes with status\n", 0), 0u)
        << reset_json.err;
}

TEST_F(CameraToolsTest, SnapshotGoesToStandardOutputWithADash) {
    const zt::ProgramRun o = run({CAMSNAP, "--stream", "0", "-"});
    ASSERT_EQ(o.status, 0) << o.err;
    zt::PngFrame frame;
    ASSERT_TRUE(zt::decode_png(o.out, &frame));
    // Without --size: the channel's picture size, the source overlay as it is.
    EXPECT_EQ(frame.width, 192u);
    EXPECT_EQ(frame.height, 108u);
    zt::expect_block(frame, 10, 20, 73, 51, kBlue);
}

// A stream of half the picture's size: the source overlay is shrunk with the
// picture (covering 5..36 x 10..25), the stream's own overlay keeps its 8 x 8
// pixels at (40, 30).  -W/-H, the older spelling of --size, give the same.
TEST_F(CameraToolsTest, SnapshotOfASmallerStreamShrinksTheSourcePicture) {
    const std::string path = zt::scratch_dir() + "/half.png";
    const zt::ProgramRun o =
        run({CAMSNAP, "--channel", "0", "--stream", "3", "--size", "96x54", path});
    ASSERT_EQ(o.status, 0) << o.err;
    zt::PngFrame frame;
    ASSERT_TRUE(zt::read_png(path, &frame));
    ASSERT_EQ(frame.width, 96u);
    ASSERT_EQ(frame.height, 54u);
    zt::expect_block(frame, 5, 10, 36, 25, kBlue);
    zt::expect_block(frame, 40, 30, 47, 37, kRed);

    const zt::ProgramRun old = run({CAMSNAP, "-c", "0", "-s", "3", "-W", "96", "-H", "54", "-"});
    ASSERT_EQ(old.status, 0) << old.err;
    zt::PngFrame same;
    ASSERT_TRUE(zt::decode_png(old.out, &same));
    EXPECT_EQ(same.argb, frame.argb);
}

// The library's message reaches standard error with -v only: the picture
// size cannot be asked, so the frame is made at 1920 x 1080.
TEST_F(CameraToolsTest, SnapshotWithVerboseShowsTheLibrarysMessages) {
    const std::string path = zt::scratch_dir() + "/frame.png";
    for (const bool verbose : {false, true}) {
        ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_AREA_CONFIG, 1, EIO), 0);
        std::vector<std::string> args = {CAMSNAP, "--stream", "0", path};
        if (verbose) {
            args.insert(args.begin() + 1, "-v");
        }
        const zt::ProgramRun o = run(args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, verbose ? "camsnap: libzanthe: o_get_max_resolution: Could not get area "
                                   "configuration: Input/output error\n"
                                 : "");
        zt::PngFrame frame;
        ASSERT_TRUE(zt::read_png(path, &frame));
        EXPECT_EQ(frame.width, 1920u);
        EXPECT_EQ(frame.height, 1080u);
    }
}

TEST_F(CameraToolsTest, SnapshotRefusesStreamsTheCameraDoesNotHave) {
    const std::string path = zt::scratch_dir() + "/frame.png";
    // Stream 0 has a stream table, stream 3 a visible map; stream 7 neither.
    EXPECT_EQ(run({CAMSNAP, "-s", "0", "--size", "8x8", path}).status, 0);
    EXPECT_EQ(run({CAMSNAP, "-s", "3", "--size", "8x8", path}).status, 0);
    const zt::ProgramRun missing = run({CAMSNAP, "-s", "7", path + "7"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "camsnap: stream 7 does not exist (no stream table, no visible map)\n");
    EXPECT_NE(access((path + "7").c_str(), F_OK), 0);
    const zt::ProgramRun channel = run({CAMSNAP, "-c", "16", path});
    EXPECT_EQ(channel.status, 2);
    EXPECT_EQ(
        channel.err.rfind("camsnap: bad value for --channel: '16' (a whole number 0..15)\n", 0), 0u)
        << channel.err;
}

}  // namespace
