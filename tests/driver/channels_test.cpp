// Device channels: which node a channel opens, descriptor sharing, the
// lazily opened table and its guard, maximum resolution and GL versions.

#include <thread>

#include "driver_fixture.hpp"

namespace {

using namespace drv;
using Channels = DriverTest;

// Node the descriptor of `channel` is served by, seen in the request log.
int node_of_channel(int32_t channel) {
    // Clearing the log first means the request made below is the only area-configuration entry
    // left to find. A count other than one gives -100, which is no node any test here expects.
    camsim_log_clear();
    uint32_t w = 0;
    uint32_t h = 0;
    o_get_max_resolution(oc_get_fd(channel), &w, &h);
    const auto logged = requests(CAMSIM_REQ_AREA_CONFIG);
    return logged.size() == 1 ? logged[0].node : -100;
}

// The fixture marks each channel as no input, so every one resolves to slot 1 of fds and the other
// slots stay at -1. Repeated calls must return the same descriptor, not a new one per channel.
TEST_F(Channels, ChannelsThatAreNoInputShareTheFirstCameraNode) {
    const int fd = oc_get_fd(0);
    ASSERT_GE(fd, 0);
    for (int32_t channel = 1; channel < OVERLAY_MAX_CHANNELS; ++channel) {
        EXPECT_EQ(oc_get_fd(channel), fd) << channel;
    }
    EXPECT_EQ(fds[1], fd);
    for (int slot = 0; slot < OVERLAY_MAX_CHANNELS; ++slot) {
        if (slot != 1) {
            EXPECT_EQ(fds[slot], -1) << slot;
        }
    }
    EXPECT_EQ(node_of_channel(7), 1);  // "/dev/cam0"
}

TEST_F(Channels, InputChannelsOpenTheirOwnNode) {
    uint8_t flags[OVERLAY_MAX_CHANNELS] = {};
    flags[0] = 1;
    flags[3] = 0xff;  // only bit 0 counts
    // The value 2 has bit 0 clear, so channel 5 counts as no input: it is served by the shared
    // node 1 and its own slot stays at -1.
    flags[5] = 2;
    ASSERT_EQ(oc_overlay_init(flags), 0);
    EXPECT_EQ(node_of_channel(0), 0);  // "/dev/camquad"
    EXPECT_EQ(node_of_channel(3), 3);  // "/dev/cam2"
    EXPECT_EQ(node_of_channel(5), 1);
    EXPECT_NE(oc_get_fd(0), oc_get_fd(3));
    EXPECT_GE(fds[0], 0);
    EXPECT_GE(fds[3], 0);
    EXPECT_EQ(fds[5], -1);
    EXPECT_EQ(oc_overlay_init(nullptr), 0);  // changes nothing
    // The stored byte is still the caller's 0xff, so the flag is kept unmasked and a null array
    // leaves the earlier table in force.
    EXPECT_EQ(channel_is_input[3], 0xff);
}

TEST_F(Channels, ChannelsOutsideTheTableGetNoDescriptor) {
    // The range check has to come before the fall-back to slot 1, or these channels would open the
    // shared node instead of returning -1.
    EXPECT_EQ(oc_get_fd(16), -1);
    EXPECT_EQ(oc_get_fd(-1), -1);
    EXPECT_EQ(oc_get_fd(INT32_MAX), -1);
    for (int slot = 0; slot < OVERLAY_MAX_CHANNELS; ++slot) {
        EXPECT_EQ(fds[slot], -1);
    }
}

TEST_F(Channels, FailedOpenIsRetriedAndDeinitClosesEverySlot) {
    // A failed open must leave slot 1 at -1, so that the next call for the same channel tries
    // again once the node is back.
    ASSERT_EQ(camsim_set_node_present(1, 0), 0);
    EXPECT_EQ(oc_get_fd(2), -1);
    EXPECT_EQ(fds[1], -1);
    ASSERT_EQ(camsim_set_node_present(1, 1), 0);
    const int before = zt::open_descriptors();
    const int fd = oc_get_fd(2);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(zt::open_descriptors(), before + 1);

    EXPECT_EQ(oc_overlay_deinit(), 0);
    EXPECT_EQ(fds[1], -1);
    EXPECT_EQ(zt::open_descriptors(), before);
    EXPECT_EQ(oc_overlay_deinit(), 0);  // nothing open: closes nothing
    EXPECT_EQ(zt::open_descriptors(), before);
    EXPECT_GE(oc_get_fd(2), 0);  // opened anew
}

TEST_F(Channels, ThreadsOpeningOneChannelAtOnceOpenItOnce) {
    const int before = zt::open_descriptors();
    constexpr int kThreads = 16;
    int seen[kThreads] = {};
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // Each thread gets its own copy of i and writes a separate element of seen, so the
            // test adds no race of its own.
            threads.emplace_back([&seen, i] { seen[i] = oc_get_fd(4); });
        }
        for (auto &thread : threads) {
            thread.join();
        }
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[i], seen[0]);
    }
    EXPECT_GE(seen[0], 0);
    // The descriptor count exposes a second open that lost the race, even when all threads were
    // handed the same value.
    EXPECT_EQ(zt::open_descriptors(), before + 1);
}

TEST_F(Channels, MaximumResolutionFollowsTheOrientation) {
    struct Case {
        uint32_t orientation;
        uint32_t width;
        uint32_t height;
    } cases[] = {{0, 1920, 1080}, {1, 1080, 1920}, {2, 1920, 1080}, {3, 1080, 1920}};
    for (const Case &c : cases) {
        ASSERT_EQ(camsim_set_area_config(1, c.orientation, 1920, 1080), 0);
        camsim_log_clear();
        // The outputs start at 7, so a call that leaves them untouched fails the comparison.
        // Orientations 1 and 3 swap the sides: 1920 by 1080 is reported as 1080 by 1920.
        uint32_t width = 7;
        uint32_t height = 7;
        EXPECT_EQ(oc_get_max_resolution(0, &width, &height), 0);
        EXPECT_EQ(width, c.width) << c.orientation;
        EXPECT_EQ(height, c.height) << c.orientation;
        const auto logged = requests(CAMSIM_REQ_AREA_CONFIG);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(sent(logged[0]), Bytes(208, 0));
    }
    EXPECT_TRUE(zt::log_lines().empty());
}

TEST_F(Channels, FailedAreaConfigurationReportsZeroSize) {
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_AREA_CONFIG, 1, EIO), 0);
    uint32_t width = 7;
    uint32_t height = 7;
    // The call returns 0 although the request failed, so a caller can recognise the failure only
    // by the zero width and height.
    EXPECT_EQ(oc_get_max_resolution(0, &width, &height), 0);
    EXPECT_EQ(width, 0u);
    EXPECT_EQ(height, 0u);
    EXPECT_EQ(zt::log_lines(),
              std::vector<zt::LogLine>{
                  err("libzanthe: o_get_max_resolution: Could not get area configuration: "
                      "Input/output error\n")});
}

TEST_F(Channels, GlVersionsFollowTheGpuNode) {
    // Without the node the result is an empty string, not null. The second call sees the node
    // added in between, so the first answer is not kept.
    EXPECT_STREQ(oc_get_supported_gl_versions(), "");
    ASSERT_EQ(camsim_set_gpu_present(1), 0);
    EXPECT_STREQ(oc_get_supported_gl_versions(), "GLES 2.0");
}

}  // namespace
