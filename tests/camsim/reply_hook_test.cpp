// The reply hook: what it writes reaches the caller (and the request log),
// what it fails fails the request, and without it replies are the driver's.
#include <cerrno>
#include <vector>

#include "driver_fixture.hpp"

namespace camtest {
namespace {

struct Seen {
    uint32_t code;
    uint32_t size;
};

// The test shares this with the callback through the user pointer. A fail_with of 0 lets the
// request through; any other value becomes the caller's errno.
struct Hook {
    std::vector<Seen> seen;
    int fail_with = 0;
};

// Records each call and then changes only the area reply. The payload must not be touched for
// every code, because a destroy arrives with size 0.
int rewrite(uint32_t code, uint8_t *payload, uint32_t size, int *result, void *user) {
    auto &hook = *static_cast<Hook *>(user);
    hook.seen.push_back({code, size});
    if (code == CAMSIM_REQ_RENDER_AREAS) {
        // Writes the low byte of a little-endian 32-bit count, so a count of 1 reads back as 5.
        payload[276] = 5;  // the area count
        *result = 7;
    }
    return hook.fail_with;
}

using ReplyHookTest = DriverTest;

TEST_F(ReplyHookTest, RewritesAndFailsRepliesOfThisProcess) {
    Hook hook;
    // The hook lives on this stack frame, so it has to be withdrawn before the test returns.
    camsim_set_reply_hook(rewrite, &hook);
    std::array<uint8_t, 320> areas{};
    put<uint16_t>(areas, 12, 10);
    put<uint16_t>(areas, 14, 10);
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_RENDER_AREAS, areas.data()), 7);
    EXPECT_EQ(get<uint32_t>(areas, 276), 5u);
    camsim_request_record record{};
    // The newest record sits at count minus one, and holds the reply as the hook left it.
    ASSERT_EQ(camsim_log_get(camsim_log_count() - 1, &record), 0);
    EXPECT_EQ(record.returned[276], 5);
    EXPECT_EQ(record.result, 7);

    const uint32_t id = create(Overlay{});
    ASSERT_NE(id, 0u);
    // Takes effect at the next request, since the callback reads the same object.
    hook.fail_with = EIO;
    errno = 0;
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_DESTROY, id), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(camsim_overlay_count(), 0u) << "the driver's own work stays done";
    ASSERT_EQ(hook.seen.size(), 3u);
    EXPECT_EQ(hook.seen[0].code, CAMSIM_REQ_RENDER_AREAS);
    EXPECT_EQ(hook.seen[0].size, 320u);
    EXPECT_EQ(hook.seen[1].code, CAMSIM_REQ_CREATE);
    EXPECT_EQ(hook.seen[1].size, 408u);
    EXPECT_EQ(hook.seen[2].code, CAMSIM_REQ_DESTROY);
    EXPECT_EQ(hook.seen[2].size, 0u) << "no payload goes back";

    camsim_set_reply_hook(nullptr, nullptr);
    // Clears the count of 5 left by the hook, so the check below cannot be confused by it.
    areas.fill(0);
    put<uint16_t>(areas, 12, 10);
    put<uint16_t>(areas, 14, 10);
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_RENDER_AREAS, areas.data()), 0);
    EXPECT_NE(get<uint32_t>(areas, 276), 5u);
    EXPECT_EQ(hook.seen.size(), 3u);
}

}  // namespace
}  // namespace camtest
