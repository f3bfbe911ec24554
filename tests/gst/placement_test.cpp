// The compositor's placement (where the simulated camera draws an overlay,
// shared by its composed frames and camsimblend) against the library's
// position calculation, its inverse: an overlay placed by a client lands
// with its anchor point where the client put it.
#include <gtest/gtest.h>

#include "camsim.h"
#include "placement.hpp"
#include "zanthe.h"

namespace {

struct PlacementCase {
    const char *name;
    overlay_position position;
    int32_t width, height;  // the overlay's own pixels
    bool upscale;           // drawn at twice its size
    uint32_t picture_width, picture_height;
    int64_t left, top;  // where its top left pixel lands
};

class CompositorPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(CompositorPlacement, AnOverlayLandsWhereItsClientPutIt) {
    const PlacementCase &c = GetParam();
    uint16_t x = 0, y = 0, anchor_x = 0, anchor_y = 0;
    ASSERT_EQ(
        calculate_overlay_position(&c.position, c.width, c.height, &x, &y, &anchor_x, &anchor_y),
        OVERLAY_OK);
    camsim_overlay_info info{};
    info.x = x;
    info.y = y;
    info.anchor_x = anchor_x;
    info.anchor_y = anchor_y;
    info.coord_type = c.position.coord_type;
    info.upscale = c.upscale ? 1 : 0;
    info.width = static_cast<uint32_t>(c.width);
    info.height = static_cast<uint32_t>(c.height);
    const camsim::Placement at = camsim::place(info, c.picture_width, c.picture_height);
    EXPECT_EQ(at.left, c.left);
    EXPECT_EQ(at.top, c.top);
    EXPECT_EQ(at.scale, c.upscale ? 2 : 1);
}

overlay_position at(float x, float y, float anchor_x, float anchor_y, uint32_t coord_type) {
    overlay_position position{};
    position.x = x;
    position.y = y;
    position.anchor_x = anchor_x;
    position.anchor_y = anchor_y;
    position.coord_type = coord_type;
    return position;
}

constexpr uint32_t kPixels = 0;

INSTANTIATE_TEST_SUITE_P(
    Camera, CompositorPlacement,
    ::testing::Values(
        PlacementCase{"Pixels", at(100, 50, 0, 0, kPixels), 64, 32, false, 1920, 1080, 100, 50},
        // The driver takes even coordinates only.
        PlacementCase{"OddPixels", at(101, 51, 0, 0, kPixels), 64, 32, false, 1920, 1080, 100, 50},
        PlacementCase{"CentredInTheFrame", at(0.5f, 0.5f, 0.5f, 0.5f, OVERLAY_COORD_NORMALISED),
                      300, 150, false, 1920, 1080, 810, 465},
        PlacementCase{"BottomRightCorner", at(1, 1, 1, 1, OVERLAY_COORD_NORMALISED), 64, 32, false,
                      640, 360, 576, 328},
        PlacementCase{"BottomLeftAnchor", at(0.25f, 0.75f, 0, 1, OVERLAY_COORD_NORMALISED), 100, 40,
                      false, 1280, 720, 320, 500},
        // Anchored at its middle, twice its size: 32 x 16 around (20, 10).
        PlacementCase{"Upscaled", at(20, 10, 0.5f, 0.5f, kPixels), 16, 8, true, 320, 180, 4, 2}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
