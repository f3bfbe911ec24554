// A canvas edited through the public calls and drawn the way a stream draws
// it: sized to the stream, given its own driver overlay, rendered, put on the
// visible map and looked at in the frame the simulated camera composes.
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camsim.h"
#include "table_fixture.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 180;

overlay_composed_text item(const char *text, float x, float y) {
    overlay_composed_text it{};
    it.position.x = x;
    it.position.y = y;
    std::strcpy(it.text, text);
    it.font_size = 96;
    it.colors[0] = 1;
    it.colors[1] = 0;
    it.colors[2] = 0;
    return it;
}

std::vector<uint32_t> compose() {
    std::vector<uint32_t> frame(kWidth * kHeight, 0);
    EXPECT_EQ(camsim_compose_frame(0, 0, kWidth, kHeight, frame.data()), 0);
    return frame;
}

// Pixels of one quarter of the frame that differ between two frames.
int changed_in_quarter(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int qx,
                       int qy) {
    int changed = 0;
    for (uint32_t y = qy * kHeight / 2; y < (qy + 1) * kHeight / 2; ++y) {
        for (uint32_t x = qx * kWidth / 2; x < (qx + 1) * kWidth / 2; ++x) {
            changed += a[y * kWidth + x] != b[y * kWidth + x];
        }
    }
    return changed;
}

TEST(CanvasOnCamera, OnlyUsedVisibleTextsAreDrawn) {
    ASSERT_EQ(camsim_reset(), 0);
    ASSERT_EQ(overlay_table_init(), 0);
    const int handle = overlay_composed_canvas_create(0, 0, false, 64, 64);
    ASSERT_EQ(handle, 1);
    const overlay_composed_text hidden = item("CD", 0.55f, 0.05f);   // top right
    const overlay_composed_text removed = item("EF", 0.05f, 0.55f);  // bottom left
    const overlay_composed_text shown = item("AB", 0.55f, 0.55f);    // bottom right
    ASSERT_EQ(overlay_composed_add_text(handle, &hidden), 1);
    ASSERT_EQ(overlay_composed_add_text(handle, &removed), 2);
    ASSERT_EQ(overlay_composed_add_text(handle, &hidden), 3);
    // Item 3 becomes the shown text through an update.
    ASSERT_EQ(overlay_composed_update_text(handle, 3, &shown), 0);
    ASSERT_EQ(overlay_composed_set_overlay_visibility(handle, 2, true), 0);
    ASSERT_EQ(overlay_composed_set_overlay_visibility(handle, 3, true), 0);
    ASSERT_EQ(overlay_composed_remove_text(handle, 2), 0);

    overlay_entry local{};
    ASSERT_EQ(zt::peek_under_lock(handle, &local), 0);

    overlay_stream_context stream{};
    stream.width = kWidth;
    stream.height = kHeight;
    overlay_composed_set_canvas_size(&stream, &local);
    const int fd = oc_get_fd(0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(oc_overlay_create(&local, fd), 0);
    ASSERT_GT(local.kernel_id, 0);
    ASSERT_EQ(oc_render_composed_text(&local, &stream), 0);

    const std::vector<uint32_t> before = compose();
    const uint32_t id = static_cast<uint32_t>(local.kernel_id);
    ASSERT_EQ(o_encode_set_visible_map(fd, 0, &id, 1), 0);
    const std::vector<uint32_t> frame = compose();
    EXPECT_EQ(changed_in_quarter(before, frame, 0, 0), 0);  // nothing there
    EXPECT_EQ(changed_in_quarter(before, frame, 1, 0), 0);  // item 1, hidden
    EXPECT_EQ(changed_in_quarter(before, frame, 0, 1), 0);  // item 2, visible but removed
    EXPECT_GT(changed_in_quarter(before, frame, 1, 1), 0);  // item 3
    oc_overlay_destroy(&local, fd);
    overlay_table_deinit();
}

}  // namespace
