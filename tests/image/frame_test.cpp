// A registered picture shown the way a stream shows it: its own driver
// overlay, loaded from the file, submitted and put on the stream's visible
// map, then looked at in the frame the simulated camera composes.
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camsim.h"
#include "ovl_file.hpp"
#include "table_fixture.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

// The stream size used both to scale the picture and to compose the frame. kFrameWidth is also the
// row stride in the pixel indices further down, so the three uses have to agree.
constexpr uint32_t kFrameWidth = 320;
constexpr uint32_t kFrameHeight = 180;

// Checks with EXPECT because an ASSERT returns without a value and cannot stand in a function that
// returns one. A failed compose is therefore recorded and the test goes on with the frame as it
// is.
std::vector<uint32_t> compose() {
    std::vector<uint32_t> frame(kFrameWidth * kFrameHeight, 0);
    EXPECT_EQ(camsim_compose_frame(0, 0, kFrameWidth, kFrameHeight, frame.data()), 0);
    return frame;
}

struct Case {
    const char *name;
    zt::Picture picture;
    float x, y;
    uint32_t shown_width, shown_height;  // in the 320 x 180 stream
    std::vector<uint32_t> shown;         // expected pixels, rows from the top
};

zt::Picture uniform(uint32_t width, uint32_t height, uint32_t argb) {
    zt::Picture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.assign(width * height, argb);
    return picture;
}

TEST(PictureOnCamera, AppearsInTheComposedFrame) {
    ASSERT_EQ(camsim_reset(), 0);
    ASSERT_EQ(overlay_table_init(), 0);
    const int fd = oc_get_fd(0);
    ASSERT_GE(fd, 0);

    // Made for half the stream: drawn at twice its size.
    const zt::Picture scalable = zt::as_scalable(uniform(4, 2, 0xff2080c0u), 160, 90);
    const zt::Picture plain = zt::pattern(8, 6);
    const Case cases[] = {
        {"plain.ovl", plain, 100, 40, 8, 6, plain.pixels},
        {"scalable.ovl", scalable, 200, 120, 8, 4, std::vector<uint32_t>(8 * 4, 0xff2080c0u)},
    };
    std::vector<uint32_t> ids;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        overlay_image_desc desc{};
        desc.desc.position.x = c.x;
        desc.desc.position.y = c.y;
        zt::set_path(desc.path, zt::write_picture(c.name, c.picture));
        const int handle = overlay_image_create(&desc, 0, 0, 0);
        ASSERT_GT(handle, 0);

        // The stream's private copy of the entry gets the driver overlay.
        overlay_entry local{};
        ASSERT_EQ(zt::peek_under_lock(handle, &local), 0);
        ASSERT_EQ(local.kernel_id, 0);
        const bool scaled = local.type == OVERLAY_TYPE_SCALABLE_IMAGE;
        if (scaled) {
            ASSERT_EQ(ovl_get_scaled_dimensions(local.payload.image.path, kFrameWidth, kFrameHeight,
                                                0, 0, &local.desc.width, &local.desc.height),
                      0);
        }
        ASSERT_EQ(local.desc.width, c.shown_width);
        ASSERT_EQ(local.desc.height, c.shown_height);
        local.width = local.desc.width;
        local.height = local.desc.height;
        ASSERT_EQ(oc_overlay_create(&local, fd), 0);
        ASSERT_GT(local.kernel_id, 0);
        uint32_t offset = 0;
        void *buffer = oc_get_overlay_buffer_internal(&local, &offset, fd);
        ASSERT_NE(buffer, nullptr);
        ASSERT_NE(buffer, MAP_FAILED);
        const int loaded =
            scaled ? ovl_load_and_scale_image(fd, &local, kFrameWidth, kFrameHeight, 0, 0, buffer)
                   : ovl_load_image(fd, &local, buffer);
        ASSERT_EQ(loaded, 0);
        ASSERT_EQ(oc_submit_overlay_buffer_internal(&local, buffer, offset, 0, fd), 0);
        ids.push_back(static_cast<uint32_t>(local.kernel_id));
    }

    const std::vector<uint32_t> before = compose();
    ASSERT_EQ(o_encode_set_visible_map(fd, 0, ids.data(), static_cast<uint32_t>(ids.size())), 0);
    const std::vector<uint32_t> frame = compose();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t left = static_cast<uint32_t>(c.x);
        const uint32_t top = static_cast<uint32_t>(c.y);
        for (uint32_t y = 0; y < c.shown_height; ++y) {
            for (uint32_t x = 0; x < c.shown_width; ++x) {
                EXPECT_EQ(frame[(top + y) * kFrameWidth + left + x], c.shown[y * c.shown_width + x])
                    << "at " << x << "," << y;
            }
        }
        // Next to the picture the frame is as it was.
        const uint32_t right = (top * kFrameWidth) + left + c.shown_width;
        const uint32_t below = (top + c.shown_height) * kFrameWidth + left;
        EXPECT_EQ(frame[right], before[right]);
        EXPECT_EQ(frame[below], before[below]);
    }
    for (const uint32_t id : ids) {
        overlay_entry gone{};
        gone.kernel_id = static_cast<int32_t>(id);
        oc_overlay_destroy(&gone, fd);
    }
    overlay_table_deinit();
}

}  // namespace
