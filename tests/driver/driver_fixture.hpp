// Shared set-up of the driver layer tests: a fresh simulated driver, no open
// descriptors, an empty log, and readers for the driver's request log.
#pragma once

#include <syslog.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "camsim.h"
#include "payload_bytes.hpp"
#include "request_log.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace drv {

using Bytes = std::vector<uint8_t>;

using zt::requests;

inline Bytes sent(const camsim_request_record &record) {
    return Bytes(record.sent, record.sent + record.size);
}

inline Bytes returned(const camsim_request_record &record) {
    return Bytes(record.returned, record.returned + record.size);
}

using zt::get;
using zt::put;

inline zt::LogLine err(const char *text) {
    return {LOG_ERR, text};
}
inline zt::LogLine warn(const char *text) {
    return {LOG_WARNING, text};
}

// A raw overlay description as a caller would fill it.
inline overlay_entry raw_entry(uint32_t format, uint32_t width, uint32_t height) {
    overlay_entry entry{};
    entry.type = OVERLAY_TYPE_RAW;
    entry.channel = 0;
    entry.stream = 0;
    entry.desc.width = width;
    entry.desc.height = height;
    entry.desc.format = format;
    entry.desc.buffer_count = 2;
    entry.desc.user_buffer = 1;
    entry.desc.scale = 1.0f;
    return entry;
}

class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(camsim_reset(), 0);
        oc_overlay_deinit();
        const uint8_t none[OVERLAY_MAX_CHANNELS] = {};
        oc_overlay_init(none);
        zt::log_clear();
    }
    void TearDown() override { oc_overlay_deinit(); }

    // Device descriptor of channel 0, opened before the log is cleared.
    int device() {
        const int fd = oc_get_fd(0);
        EXPECT_GE(fd, 0);
        camsim_log_clear();
        return fd;
    }

    // Creates a kernel overlay for `entry` and clears the log and messages.
    void create(overlay_entry &entry) {
        const int fd = oc_get_fd(static_cast<int32_t>(entry.channel));
        ASSERT_EQ(oc_overlay_create(&entry, fd), 0);
        ASSERT_GT(entry.kernel_id, 0);
        camsim_log_clear();
        zt::log_clear();
    }
};

}  // namespace drv
