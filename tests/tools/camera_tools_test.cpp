// camsimctl shows and resets the simulated camera's state; camsnap writes to
// standard output and refuses a stream the camera does not have.
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_start.hpp"
#include "camsim.h"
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

// A shown 64 x 32 source overlay at (10, 20), filled with opaque blue and
// put on the visible map of stream 0.
class CameraToolsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal assertion inside a called function only returns from that function, so the
        // wrapper is what stops the set-up here.
        ASSERT_NO_FATAL_FAILURE(zt::start_camera({0}));
        overlay_desc d = zt::argb_overlay_desc(64, 32, 10, 20);
        handle_ = overlay_create(&d, 0, -1, 1);
        // The tests spell out handle 1 in the expected status text and the visible map, so any
        // other handle would make them meaningless.
        ASSERT_EQ(handle_, 1);
        uint32_t offset = 0;
        void *pixels = overlay_get_buffer_test(handle_, &offset);
        ASSERT_NE(pixels, nullptr);
        ASSERT_NE(pixels, MAP_FAILED);
        // 64 * 32 pixels of 4 bytes make 8192 bytes, with a pitch of 64 * 4 = 256; the status test
        // expects both numbers.
        std::vector<uint32_t> blue(64 * 32, 0xff0000ffu);
        std::memcpy(pixels, blue.data(), blue.size() * 4);
        // The drawing is finished before the buffer is submitted, and from here on only `offset`
        // identifies it.
        munmap(pixels, d.buffer_size);
        ASSERT_EQ(overlay_submit_buffer(handle_, offset, 0, 0), 0);
        ASSERT_EQ(overlay_set_visibility(handle_, 1, 0), 0);
        const uint32_t ids[] = {1};
        // The map is filed under stream 3, which the status text lists as "stream 3: 1" and which
        // the refusal test relies on.
        ASSERT_EQ(o_encode_set_visible_map(overlay_get_channel_fd(0), 3, ids, 1), 0);
    }
    void TearDown() override { overlay_deinit(); }
    int handle_ = 0;
};

TEST_F(CameraToolsTest, StatusShowsOverlaysBuffersAndMapsAndResetClearsThem) {
    const zt::ProgramRun shown = run({CAMSIMCTL, "status"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out,
              "overlays: 1\n"
              "  overlay 1: node 1, channel 0, stream -1, source, shown, ARGB8888 64x32\n"
              "    at (10, 20), anchor (0, 0), coord_type 0\n"
              "    buffers: 2 of 8192 bytes (1 sub-buffers, pitch 256), displayed 0, handed out "
              "0, submits 1\n"
              "visible maps: 1\n"
              "  stream 3: 1\n");

    const zt::ProgramRun reset = run({CAMSIMCTL, "reset"});
    EXPECT_EQ(reset.status, 0) << reset.err;
    EXPECT_EQ(reset.out, "");
    // The reset ran in another process, so a count of 0 here shows that both processes see the
    // same simulated state.
    EXPECT_EQ(camsim_overlay_count(), 0u);
    EXPECT_EQ(run({CAMSIMCTL, "status"}).out, "overlays: 0\nvisible maps: 0\n");

    const zt::ProgramRun unknown = run({CAMSIMCTL, "restart"});
    EXPECT_EQ(unknown.status, 2);
    // rfind with position 0 can match only at the very start, which makes this a prefix test; the
    // rest of the message is left open.
    EXPECT_EQ(unknown.err.rfind("camsimctl: unknown command 'restart'\n", 0), 0u) << unknown.err;
    EXPECT_EQ(run({CAMSIMCTL}).status, 2);
}

TEST_F(CameraToolsTest, SnapshotGoesToStandardOutputWithADash) {
    const zt::ProgramRun o = run({CAMSNAP, "-s", "0", "-W", "96", "-H", "64", "-"});
    ASSERT_EQ(o.status, 0) << o.err;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_memory(&image, o.out.data(), o.out.size()), 0);
    // BGRA bytes read as a little-endian uint32_t give 0xAARRGGBB, the layout the overlay was
    // filled with, so pixels compare directly.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> argb(PNG_IMAGE_SIZE(image) / 4);
    ASSERT_NE(png_image_finish_read(&image, nullptr, argb.data(), 0, nullptr), 0);
    EXPECT_EQ(image.width, 96u);
    EXPECT_EQ(image.height, 64u);
    // The blue overlay covers (10..73, 20..51) of the frame.
    EXPECT_EQ(argb[20 * 96 + 10], 0xff0000ffu);
    // Last covered pixel: 10 + 64 - 1 = 73 across and 20 + 32 - 1 = 51 down.
    EXPECT_EQ(argb[51 * 96 + 73], 0xff0000ffu);
    EXPECT_NE(argb[19 * 96 + 10], 0xff0000ffu);
}

TEST_F(CameraToolsTest, SnapshotRefusesStreamsTheCameraDoesNotHave) {
    const std::string path = zt::scratch_dir() + "/frame.png";
    // Stream 0 has a stream table, stream 3 a visible map; stream 7 neither.
    EXPECT_EQ(run({CAMSNAP, "-s", "0", "-W", "8", "-H", "8", path}).status, 0);
    EXPECT_EQ(run({CAMSNAP, "-s", "3", "-W", "8", "-H", "8", path}).status, 0);
    // A separate file name, because the two snapshots above were given `path`; the access() check
    // then proves that a refused stream leaves no file.
    const zt::ProgramRun missing = run({CAMSNAP, "-s", "7", path + "7"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "camsnap: stream 7 does not exist (no stream table, no visible map)\n");
    EXPECT_NE(access((path + "7").c_str(), F_OK), 0);
    // Channel 16 is one past the range and is a usage error with status 2, whereas a missing
    // stream is a failure at run time with status 1.
    const zt::ProgramRun channel = run({CAMSNAP, "-c", "16", path});
    EXPECT_EQ(channel.status, 2);
    EXPECT_EQ(
        channel.err.rfind("camsnap: bad value for --channel: '16' (a whole number 0..15)\n", 0), 0u)
        << channel.err;
}

}  // namespace
