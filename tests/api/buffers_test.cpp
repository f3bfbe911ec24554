// Buffer access: the wait for a free buffer, timestamps, export, handles the
// driver did not hand out, and the test mapping.
#include <sys/mman.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "api_fixture.hpp"

namespace {

using zt::LogLine;
using zt_api::ApiTest;

// Starts each test with one raw overlay that has a single buffer, so one get without a submit
// leaves the overlay with no free buffer.
class ApiBufferTest : public ApiTest {
  protected:
    void SetUp() override {
        ApiTest::SetUp();
        overlay_desc desc = raw_desc(16, 8, 0, 0, /*buffer_count=*/1);
        handle = overlay_create(&desc, 0, -1, 0);
        ASSERT_GT(handle, 0);
        kernel_id = peek(handle).kernel_id;
        // overlay_create writes the driver's buffer size back into the description; mappings and
        // fills must use that size.
        buffer_size = desc.buffer_size;
        camsim_log_clear();
        zt_api::skip_sleeps(true);
    }

    // Fills the buffer at `offset` of the channel's device with one colour.
    void fill(uint32_t offset, uint32_t argb) {
        // The buffer handle doubles as the mmap offset on the channel's device descriptor.
        void *pixels = mmap(nullptr, buffer_size, PROT_READ | PROT_WRITE, MAP_SHARED,
                            overlay_get_channel_fd(0), offset);
        ASSERT_NE(pixels, MAP_FAILED);
        std::vector<uint32_t> words(buffer_size / 4, argb);
        std::memcpy(pixels, words.data(), buffer_size);
        munmap(pixels, buffer_size);
    }

    // Reads four bytes, one ARGB pixel. The tests paint the whole buffer in one colour, so one
    // pixel stands for all of it.
    uint32_t shown_pixel() {
        uint32_t pixel = 0;
        EXPECT_EQ(camsim_overlay_read(static_cast<uint32_t>(kernel_id), -1, 0, &pixel, 4), 4);
        return pixel;
    }

    int handle = 0;
    int32_t kernel_id = 0;
    uint32_t buffer_size = 0;
};

TEST_F(ApiBufferTest, GetFillSubmitShowsThePixels) {
    uint32_t buffer = 0xFFFFFFFF;
    ASSERT_EQ(overlay_get_buffer_handle(handle, &buffer, 0, nullptr), 0);
    // The start value 0xFFFFFFFF would fail this bound, so passing also proves that the call
    // stored a handle.
    EXPECT_LT(buffer, 0x80000000u);
    fill(buffer, 0xFF10A0C0);
    ASSERT_EQ(overlay_submit_buffer(handle, buffer, 0, 0), 0);
    EXPECT_EQ(shown_pixel(), 0xFF10A0C0u);
    EXPECT_EQ(driver_overlay(kernel_id).submit_count, 1u);
    EXPECT_TRUE(zt::log_lines().empty());

    // With export the caller draws through the exported descriptor.
    uint32_t exported = 0;
    // This second get can succeed only because the submit above gave the single buffer back.
    ASSERT_EQ(overlay_get_buffer_handle(handle, &buffer, 1, &exported), 0);
    // An exported descriptor stands for the one buffer and is mapped from offset 0, unlike the
    // channel's device in fill().
    void *pixels = mmap(nullptr, buffer_size, PROT_READ | PROT_WRITE, MAP_SHARED,
                        static_cast<int>(exported), 0);
    ASSERT_NE(pixels, MAP_FAILED);
    std::memset(pixels, 0x7F, buffer_size);
    munmap(pixels, buffer_size);
    uint64_t stamp[2] = {11, 22};
    ASSERT_EQ(overlay_submit_buffer_timestamp(handle, buffer, 0, 1, stamp), 0);
    EXPECT_EQ(shown_pixel(), 0x7F7F7F7Fu);
    camsim_request_record submit{};
    // The submit was the latest request, so its record is the last in the log; the two stamp words
    // start at byte 8 of what was sent.
    ASSERT_EQ(camsim_log_get(camsim_log_count() - 1, &submit), 0);
    ASSERT_EQ(submit.code, CAMSIM_REQ_SUBMIT);
    uint64_t sent[2];
    std::memcpy(sent, submit.sent + 8, sizeof sent);
    EXPECT_EQ(sent[0], 11u);
    EXPECT_EQ(sent[1], 22u);
    EXPECT_TRUE(zt::log_lines().empty());
}

TEST_F(ApiBufferTest, NoFreeBufferIsWaitedForTwentyTimes) {
    uint32_t held = 0, buffer = 0;
    ASSERT_EQ(overlay_get_buffer_handle(handle, &held, 0, nullptr), 0);
    camsim_log_clear();
    // A marker value: a get that ends busy must leave the caller's variable as it was.
    buffer = 0xDEAD;
    // Other processes get the table while this one waits.
    int locked_sleeps = 0;
    // Runs before each usleep and counts the sleeps during which the table lock is held; the
    // expected count is 0.
    zt_api::before_sleep = [&](const overlay_entry *) {
        locked_sleeps += zt::lock_is_held(table) ? 1 : 0;
    };
    EXPECT_EQ(overlay_get_buffer_handle(handle, &buffer, 0, nullptr), OVERLAY_ERR_BUSY);
    zt_api::before_sleep = nullptr;
    EXPECT_EQ(locked_sleeps, 0);
    EXPECT_EQ(buffer, 0xDEADu);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_GET_BUFFER), 20u);
    // Each of the 20 attempts is followed by a 5000 microsecond sleep, the last one included, so a
    // caller can wait about 100 ms before it gets the busy result.
    EXPECT_EQ(zt_api::sleeps(), std::vector<unsigned>(20, 5000));

    // Who asks for the timestamp gets the first answer.
    zt_api::sleeps_clear();
    camsim_log_clear();
    uint64_t stamp[2] = {};
    EXPECT_EQ(overlay_get_buffer_handle_timestamp(handle, &buffer, 0, nullptr, stamp),
              OVERLAY_ERR_BUSY);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_GET_BUFFER), 1u);
    EXPECT_TRUE(zt_api::sleeps().empty());

    // A busy overlay gives no test mapping: null, not the failure address.
    uint32_t offset = 0;
    EXPECT_EQ(overlay_get_buffer_test(handle, &offset), nullptr);
    EXPECT_TRUE(zt::log_lines().empty());
}

TEST_F(ApiBufferTest, ABufferFreeOnTheThirdAttemptIsHandedOut) {
    uint32_t stored = 0xDEAD;
    // The null round checks that a buffer is handed out even when the caller gives no place for
    // its handle.
    for (uint32_t *out : {static_cast<uint32_t *>(nullptr), &stored}) {
        zt_api::sleeps_clear();
        camsim_log_clear();
        // Two injected EAGAIN answers make attempts 1 and 2 fail, hence two sleeps and three
        // requests.
        ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_GET_BUFFER, 2, EAGAIN), 0);
        EXPECT_EQ(overlay_get_buffer_handle(handle, out, 0, nullptr), 0);
        EXPECT_EQ(zt_api::sleeps(), (std::vector<unsigned>{5000, 5000}));
        EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_GET_BUFFER), 3u);
        camsim_request_record got{};
        // The log was cleared at the start of the round, so index 2 is the third, successful
        // request. Its offset is read from the record because the null round gets no handle from
        // the call.
        ASSERT_EQ(camsim_log_get(2, &got), 0);
        uint64_t offset;
        std::memcpy(&offset, got.returned + 56 + 8, sizeof offset);
        if (out != nullptr) {
            EXPECT_EQ(*out, static_cast<uint32_t>(offset));
        }
        // Hands the only buffer back; without this the next round would find none free.
        ASSERT_EQ(overlay_submit_buffer(handle, static_cast<uint32_t>(offset), 0, 0), 0);
    }
}

TEST_F(ApiBufferTest, BuffersTheDriverDidNotHandOutAreRefused) {
    uint32_t buffer = 0;
    // Export without a place for the descriptor: the driver layer's -1.
    EXPECT_EQ(overlay_get_buffer_handle(handle, &buffer, 1, nullptr), OVERLAY_ERR_GENERAL);

    ASSERT_EQ(overlay_destroy(handle), 0);
    const overlay_desc desc = raw_desc(16, 8, 0, 0, 2);
    // overlay_create writes to the description it is given, so it gets a copy of the constant one.
    overlay_desc copy = desc;
    handle = overlay_create(&copy, 0, -1, 0);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(overlay_get_buffer_handle(handle, &buffer, 0, nullptr), 0);
    zt::log_clear();
    camsim_log_clear();
    // An offset that was never handed out is refused before any submit request reaches the driver,
    // as the count of 0 shows.
    EXPECT_EQ(overlay_submit_buffer(handle, buffer + 4096, 0, 0), OVERLAY_ERR_GENERAL);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_SUBMIT), 0u);
    ASSERT_EQ(overlay_submit_buffer(handle, buffer, 0, 0), 0);
    // The first submit ended the caller's hold on the buffer, so the same handle is no longer
    // valid for another.
    EXPECT_EQ(overlay_submit_buffer(handle, buffer, 0, 0), OVERLAY_ERR_GENERAL)
        << "a buffer is submitted once";

    // Free and invalid handles are -1 here, not -6.
    for (int bad : {handle + 1, 0, 101}) {
        EXPECT_EQ(overlay_get_buffer_handle(bad, &buffer, 0, nullptr), OVERLAY_ERR_GENERAL);
        EXPECT_EQ(overlay_submit_buffer(bad, buffer, 0, 0), OVERLAY_ERR_GENERAL);
        uint32_t offset = 0;
        EXPECT_EQ(overlay_get_buffer_test(bad, &offset), MAP_FAILED);
    }
    // A bad handle is a final answer: unlike a busy overlay, it is neither waited for nor retried.
    EXPECT_TRUE(zt_api::sleeps().empty());
}

TEST_F(ApiBufferTest, TheTestMappingIsTheCallersToFillAndHandBack) {
    uint32_t offset = 0xFFFFFFFF;
    void *pixels = overlay_get_buffer_test(handle, &offset);
    ASSERT_NE(pixels, MAP_FAILED);
    ASSERT_NE(pixels, nullptr);
    std::vector<uint32_t> words(buffer_size / 4, 0xFF203040);
    std::memcpy(pixels, words.data(), buffer_size);
    munmap(pixels, buffer_size);
    // The stored offset is also the handle to submit. The caller has already unmapped the pixels,
    // and they are still shown.
    ASSERT_EQ(overlay_submit_buffer(handle, offset, 0, 0), 0);
    EXPECT_EQ(shown_pixel(), 0xFF203040u);

    // Without a place for the offset the buffer is still handed out.
    pixels = overlay_get_buffer_test(handle, nullptr);
    ASSERT_NE(pixels, MAP_FAILED);
    ASSERT_NE(pixels, nullptr);
    munmap(pixels, buffer_size);
    EXPECT_TRUE(zt::log_lines().empty());
}

}  // namespace
