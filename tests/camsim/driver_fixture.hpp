// Builds and issues driver requests the way a caller does, byte by byte.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "camsim.h"
#include "payload_bytes.hpp"

namespace camtest {

using zt::get;
using zt::put;

using Create = std::array<uint8_t, 408>;
using GetBuffer = std::array<uint8_t, 216>;
using Submit = std::array<uint8_t, 128>;

// Turns a few overlay settings into the raw request bytes the driver reads, and offers a test
// fixture that sends them. A test fills in this struct, creates an overlay to get its id, gets a
// buffer with that id and passes the reply on to submit. The reply carries the buffer's offsets,
// so a submit needs an earlier get. The defaults describe a valid 64 x 32 ARGB overlay with two
// buffers, which lets a test set just the fields it is about.
struct Overlay {
    uint32_t format = CAMSIM_FMT_ARGB8888;
    uint16_t width = 64;
    uint16_t height = 32;
    uint32_t buffer_count = 2;
    int32_t channel = 0;
    int32_t stream = 0;
    uint16_t x = 0, y = 0, anchor_x = 0, anchor_y = 0;
    uint32_t coord_type = 0;
    uint32_t on_source = 0;
    uint32_t create_param = 0;
    uint32_t upscale = 0;
    uint32_t format_extra[2] = {0, 0};
};

// Writes the fields at fixed byte offsets into a zeroed payload, so whatever is not set here
// reaches the driver as 0.
inline Create create_payload(const Overlay &o) {
    Create p{};
    put<uint16_t>(p, 0, o.x);
    put<uint16_t>(p, 2, o.y);
    put<uint16_t>(p, 4, o.anchor_x);
    put<uint16_t>(p, 6, o.anchor_y);
    put<uint32_t>(p, 8, o.coord_type);
    put<uint32_t>(p, 12, o.buffer_count);
    put<uint32_t>(p, 20, 1);
    put<uint32_t>(p, 24, o.format);
    put<uint32_t>(p, 28, o.upscale);
    put<uint32_t>(p, 280, o.format_extra[0]);
    put<uint32_t>(p, 284, o.format_extra[1]);
    put<uint32_t>(p, 300, 1);
    put<uint16_t>(p, 310, o.width);
    put<uint16_t>(p, 312, o.height);
    put<uint32_t>(p, 344, o.on_source);
    put<uint32_t>(p, 360, o.create_param);
    put<int32_t>(p, 368, o.channel);
    put<int32_t>(p, 372, o.stream);
    return p;
}

// Fresh driver and one open device descriptor.
class DriverTest : public ::testing::Test {
  protected:
    // The reset comes first, so that the descriptor is opened on a driver without leftovers from
    // an earlier test. A failed assertion here keeps the test body from running.
    void SetUp() override {
        ASSERT_EQ(camsim_reset(), 0);
        fd_ = open("/dev/cam0", O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        // The descriptor is still -1 if SetUp stopped before or at the open.
        if (fd_ >= 0) {
            close(fd_);
        }
    }

    // Creates an overlay; returns its kernel id (0 on failure).
    uint32_t create(const Overlay &o, Create *reply = nullptr) {
        // The driver writes its answer into the same bytes, with the new id at 380. The reply is
        // passed on only when the request succeeds.
        Create p = create_payload(o);
        if (ioctl(fd_, CAMSIM_REQ_CREATE, p.data()) != 0) {
            return 0;
        }
        if (reply != nullptr) {
            *reply = p;
        }
        return get<uint32_t>(p, 380);
    }

    // Gets a free buffer; returns ioctl's result.
    int get_buffer(uint32_t id, GetBuffer *reply, uint32_t mode = 0, bool want_export = false) {
        GetBuffer p{};
        put<uint32_t>(p, 0, id);
        put<uint32_t>(p, 4, mode);
        // Byte 25 asks for exported descriptors; without it the records carry -1.
        p[25] = want_export ? 1 : 0;
        const int result = ioctl(fd_, CAMSIM_REQ_GET_BUFFER, p.data());
        *reply = p;
        // The reply has been overwritten even if the request failed, so a caller that still needs
        // an earlier reply must use a second variable.
        return result;
    }

    // Submits the buffer of a get-buffer reply as the library does.
    int submit(uint32_t id, const GetBuffer &got, uint8_t flag = 0) {
        Submit p{};
        put<uint32_t>(p, 0, id);
        const uint32_t count = get<uint32_t>(got, 32);
        put<uint32_t>(p, 24, count);
        p[28] = flag;
        // Both layouts have room for four records, so the copy stops there even if the count is
        // larger; the count itself is sent unchanged. Records shrink from 40 to 24 bytes: record 1
        // moves from byte 96 to byte 56, and its offset field from 104 to 64.
        for (uint32_t i = 0; i < count && i < 4; ++i) {
            p[32 + 24 * i] = got[56 + 40 * i];
            put<uint64_t>(p, 32 + 24 * i + 8, get<uint64_t>(got, 56 + 40 * i + 8));
        }
        return ioctl(fd_, CAMSIM_REQ_SUBMIT, p.data());
    }

    // The mmap offset is at +8 in the record, so for sub-buffer 2 it is read at 56 + 80 + 8 = 144.
    static uint64_t offset_of(const GetBuffer &got, uint32_t sub = 0) {
        return get<uint64_t>(got, 56 + 40 * sub + 8);
    }

    // Owned by the fixture and closed in TearDown; a test that needs to close a descriptor works
    // on a copy.
    int fd_ = -1;
};

}  // namespace camtest
