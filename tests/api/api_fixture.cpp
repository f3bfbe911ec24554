/*
 * Gives each test a fresh simulated driver and main table and takes them down afterwards. SetUp
 * clears the driver's request log and the captured log lines last, so a test counts only what it
 * causes itself. The lookups peek and driver_overlay fail the test when nothing is found, while
 * driver_overlay_exists merely answers.
 */
#include "api_fixture.hpp"

#include <cstring>

namespace zt_api {

void ApiTest::SetUp() {
    probes_clear();
    ASSERT_EQ(camsim_reset(), 0);
    ASSERT_EQ(overlay_init(nullptr), 0);
    table = overlay_table_map();
    ASSERT_NE(table, MAP_FAILED);
    camsim_log_clear();
    zt::log_clear();
}

void ApiTest::TearDown() {
    // A probe may capture locals of the test body, which has ended, so none may run during the
    // cleanup calls.
    probes_clear();
    // TearDown also runs after a failed assertion in SetUp, possibly before the table was mapped.
    if (table != MAP_FAILED) {
        overlay_table_unmap(table);
    }
    overlay_deinit();
}

overlay_entry ApiTest::peek(int handle) {
    overlay_entry entry{};
    EXPECT_EQ(overlay_table_peek(table, handle, &entry), 0) << "handle " << handle;
    return entry;
}

camsim_overlay_info ApiTest::driver_overlay(int32_t kernel_id) {
    camsim_overlay_info info{};
    EXPECT_EQ(camsim_overlay_get(static_cast<uint32_t>(kernel_id), &info), 0)
        << "driver overlay " << kernel_id;
    return info;
}

bool ApiTest::driver_overlay_exists(int32_t kernel_id) {
    camsim_overlay_info info{};
    return camsim_overlay_get(static_cast<uint32_t>(kernel_id), &info) == 0;
}

overlay_desc ApiTest::raw_desc(uint32_t width, uint32_t height, float x, float y,
                               uint32_t buffer_count) {
    overlay_desc desc{};
    desc.width = width;
    desc.height = height;
    desc.buffer_count = buffer_count;
    desc.format = OVERLAY_FORMAT_ARGB8888;
    desc.scale = 1.0f;
    desc.position.x = x;
    desc.position.y = y;
    return desc;
}

int ApiTest::create(uint32_t width, uint32_t height, uint32_t on_source, int32_t stream) {
    overlay_desc desc = raw_desc(width, height);
    const int handle = overlay_create(&desc, 0, stream, on_source);
    EXPECT_GT(handle, 0);
    return handle;
}

}  // namespace zt_api
