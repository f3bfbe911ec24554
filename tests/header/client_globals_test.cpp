// A client program whose own globals carry the names of the library's
// exported data (fds, channel_is_input, static_palette) and settings helpers
// (parse_json, is_file_parsable), run on the simulated camera: the library
// keeps to its own, and the client's globals keep the client's values.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "camsim.h"
#include "client_globals.h"
#include "request_log.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

// The device node serving `channel`, as the driver logged the request.
uint32_t node_of_channel(uint32_t channel) {
    camsim_log_clear();
    uint32_t width = 0;
    uint32_t height = 0;
    overlay_get_max_resolution(channel, &width, &height);
    const auto logged = zt::requests(CAMSIM_REQ_AREA_CONFIG);
    EXPECT_EQ(width, 1920u);
    EXPECT_EQ(height, 1080u);
    return logged.size() == 1 ? logged[0].node : 100;
}

class ClientGlobals : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(camsim_reset(), 0);
        client_globals_fill();
    }
    void TearDown() override { oc_overlay_deinit(); }
};

TEST_F(ClientGlobals, DescriptorsAndInputFlagsAreTheLibrarysOwn) {
    const int descriptors = zt::open_descriptors();
    // The client's table says descriptor 0 and "every channel an input".
    const int fd = overlay_get_channel_fd(0);
    EXPECT_GT(fd, 2);
    EXPECT_EQ(overlay_get_channel_fd(5), fd);  // no input: the shared node
    EXPECT_EQ(node_of_channel(0), 1u);         // "/dev/cam0", not "/dev/camquad"
    EXPECT_EQ(zt::open_descriptors(), descriptors + 1);

    uint8_t flags[OVERLAY_MAX_CHANNELS] = {};
    flags[3] = 1;
    ASSERT_EQ(oc_overlay_init(flags), 0);
    EXPECT_EQ(node_of_channel(3), 3u);  // "/dev/cam2"
    EXPECT_EQ(node_of_channel(4), 1u);
    EXPECT_NE(overlay_get_channel_fd(3), fd);

    EXPECT_EQ(oc_overlay_deinit(), 0);
    EXPECT_EQ(zt::open_descriptors(), descriptors);
    EXPECT_TRUE(client_globals_untouched());
}

TEST_F(ClientGlobals, SettingsAreReadByTheLibrarysOwnReader) {
    zt::set_hardware_id("ABC.2");
    zt::write_file(zt::settings_path(),
                   R"({"ABC.2": {"caps": {"max_font_size": 150, "min_font_size": 20}}})");
    overlay_caps caps{};
    overlay_get_caps(&caps);
    EXPECT_EQ(caps.max_font_size, 150);
    EXPECT_EQ(caps.min_font_size, 20);
    EXPECT_EQ(client_settings_calls(), 0);
    EXPECT_TRUE(client_globals_untouched());
}

TEST_F(ClientGlobals, PaletteIsTheLibrarysOwn) {
    EXPECT_EQ(palette_get_color(0), 0xffffffffu);
    EXPECT_EQ(palette_get_color(4), 0x49000000u);
    EXPECT_EQ(palette_get_color(9), 0xb6000000u);
    EXPECT_TRUE(client_globals_untouched());
}

}  // namespace
