// Injected failures, out-of-contract replies, the request log and a lock
// left behind by a dead process.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <functional>
#include <vector>

#include "driver_fixture.hpp"
#include "state.hpp"
#include "zanthe_test.hpp"

namespace camtest {
namespace {

using FaultTest = DriverTest;

// Clearing the payload wipes the reply of the call before, so the count at offset 276 can only
// come from this request. An ordinary reply to these fields counts one area.
int render_areas(int fd, std::array<uint8_t, 320> *p) {
    p->fill(0);
    camtest::put<uint16_t>(*p, 12, 10);
    camtest::put<uint16_t>(*p, 14, 10);
    return ioctl(fd, CAMSIM_REQ_RENDER_AREAS, p->data());
}

TEST_F(FaultTest, NextRequestsFailAsConfigured) {
    std::array<uint8_t, 320> areas{};
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_RENDER_AREAS, 2, EBUSY), 0);
    for (int i = 0; i < 2; ++i) {
        errno = 0;
        EXPECT_EQ(render_areas(fd_, &areas), -1);
        EXPECT_EQ(errno, EBUSY);
        // A success would have written 1 here, so the 0 shows that a failed request does not touch
        // the caller's payload.
        EXPECT_EQ(get<uint32_t>(areas, 276), 0u);  // left as sent
    }
    EXPECT_EQ(render_areas(fd_, &areas), 0);

    // Other requests are not touched; a later call replaces an earlier one.
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_CREATE, 5, EBUSY), 0);
    // If the two settings added up, six creations would fail. Only one does, with EIO, and the
    // next succeeds.
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_CREATE, 1, EIO), 0);
    EXPECT_EQ(render_areas(fd_, &areas), 0);
    Create p = create_payload(Overlay{});
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_CREATE, p.data()), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_NE(create(Overlay{}), 0u);
    EXPECT_EQ(camsim_overlay_count(), 1u);

    // Code 0 means any request, unknown ones included.
    ASSERT_EQ(camsim_fail_next(0, 2, EAGAIN), 0);
    GetBuffer got{};
    EXPECT_EQ(get_buffer(1, &got), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_DESTROY, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(get_buffer(1, &got), 0);

    // A count of 0 withdraws the fault; a reset clears them all.
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_GET_BUFFER, 3, ENOBUFS), 0);
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_GET_BUFFER, 0, ENOBUFS), 0);
    EXPECT_EQ(get_buffer(1, &got), 0);
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_MOVE, 3, EIO), 0);
    ASSERT_EQ(camsim_reset(), 0);
    std::array<uint8_t, 20> move{};
    // The payload names overlay 0, which does not exist. ENOENT instead of EIO shows that the
    // request was really processed and the fault is gone.
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_MOVE, move.data()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FaultTest, OutOfContractReplies) {
    std::array<uint8_t, 320> areas{};
    // The request still returns 0; only the count in the reply is wrong, and only once, so the
    // second call reports 1 again.
    ASSERT_EQ(camsim_bad_reply_next(CAMSIM_REQ_RENDER_AREAS, 1, CAMSIM_BAD_FIVE_AREAS), 0);
    EXPECT_EQ(render_areas(fd_, &areas), 0);
    EXPECT_EQ(get<uint32_t>(areas, 276), 5u);
    EXPECT_EQ(render_areas(fd_, &areas), 0);
    EXPECT_EQ(get<uint32_t>(areas, 276), 1u);

    ASSERT_EQ(camsim_bad_reply_next(CAMSIM_REQ_CREATE, 1, CAMSIM_BAD_KERNEL_ID), 0);
    Create reply{};
    EXPECT_GE(create(Overlay{}, &reply), 100u);
    EXPECT_EQ(camsim_overlay_count(), 0u);  // nothing kept behind the bogus id

    const uint32_t id = create(Overlay{});
    // Five sub-buffers are announced in a reply that succeeds, yet no buffer may be counted as
    // handed out for the overlay.
    ASSERT_EQ(camsim_bad_reply_next(CAMSIM_REQ_GET_BUFFER, 1, CAMSIM_BAD_FIVE_SUBBUFFERS), 0);
    GetBuffer got{};
    EXPECT_EQ(get_buffer(id, &got), 0);
    EXPECT_EQ(get<uint32_t>(got, 32), 5u);
    camsim_overlay_info info{};
    ASSERT_EQ(camsim_overlay_get(id, &info), 0);
    EXPECT_EQ(info.buffers_handed_out, 0u);

    // Set before the overlay is created, so that it gets two sub-buffers. Their records start at
    // 56 and 96, each with its size 20 bytes in; for the default overlay that is 64 * 32 * 4 =
    // 8192.
    ASSERT_EQ(camsim_set_subbuffers(2), 0);
    const uint32_t pair = create(Overlay{});
    ASSERT_EQ(camsim_bad_reply_next(CAMSIM_REQ_GET_BUFFER, 1, CAMSIM_BAD_SECONDARY_SIZE), 0);
    ASSERT_EQ(get_buffer(pair, &got), 0);
    EXPECT_EQ(get<uint32_t>(got, 32), 2u);
    EXPECT_EQ(get<uint32_t>(got, 56 + 20), 64u * 32u * 4u);
    // Only the second size is falsified, so a caller that checks just the first would miss it. The
    // next request gives the right size again.
    EXPECT_NE(get<uint32_t>(got, 96 + 20), 64u * 32u * 4u);
    ASSERT_EQ(get_buffer(pair, &got), 0);
    EXPECT_EQ(get<uint32_t>(got, 96 + 20), 64u * 32u * 4u);
}

TEST_F(FaultTest, TheLogKeepsEveryRequestAsSentAndReturned) {
    // Drops what was logged before, so that the creation below gets sequence number 0.
    camsim_log_clear();
    // The ioctl writes its reply into the payload, so an untouched copy is kept to compare with
    // the `sent` half of the record.
    const Create sent = create_payload(Overlay{});
    Create p = sent;
    ASSERT_EQ(ioctl(fd_, CAMSIM_REQ_CREATE, p.data()), 0);
    ASSERT_EQ(ioctl(fd_, CAMSIM_REQ_DESTROY, 98), -1);
    ASSERT_EQ(camsim_log_count(), 2u);
    camsim_request_record record{};
    ASSERT_EQ(camsim_log_get(0, &record), 0);
    EXPECT_EQ(record.sequence, 0u);
    EXPECT_EQ(record.pid, getpid());
    EXPECT_EQ(record.code, CAMSIM_REQ_CREATE);
    EXPECT_EQ(record.node, 1);
    EXPECT_EQ(record.result, 0);
    EXPECT_EQ(record.error, 0);
    EXPECT_EQ(record.size, 408u);
    EXPECT_EQ(std::memcmp(record.sent, sent.data(), 408), 0);
    EXPECT_EQ(std::memcmp(record.returned, p.data(), 408), 0);
    ASSERT_EQ(camsim_log_get(1, &record), 0);
    EXPECT_EQ(record.code, CAMSIM_REQ_DESTROY);
    // A destruction passes the id as the ioctl argument itself, not as a pointer to a payload,
    // which is why the logged size is 0.
    EXPECT_EQ(record.argument, 98u);
    EXPECT_EQ(record.size, 0u);
    EXPECT_EQ(record.result, -1);
    EXPECT_EQ(record.error, ENOENT);
    EXPECT_EQ(camsim_log_get(2, &record), -1);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_DESTROY), 1u);

    // The oldest records go once 4096 are kept.
    std::array<uint8_t, 208> area{};
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(ioctl(fd_, CAMSIM_REQ_AREA_CONFIG, area.data()), 0);
    }
    // The count includes dropped records: 2 + 4096 = 4098. Records are looked up by sequence
    // number, so 0 and 1 are gone and 2 is the oldest left.
    EXPECT_EQ(camsim_log_count(), 4098u);
    EXPECT_EQ(camsim_log_get(1, &record), -1);
    ASSERT_EQ(camsim_log_get(2, &record), 0);
    EXPECT_EQ(record.sequence, 2u);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_AREA_CONFIG), 4096u);
    camsim_log_clear();
    EXPECT_EQ(camsim_log_count(), 0u);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_AREA_CONFIG), 0u);
}

TEST_F(FaultTest, ADeadLockHolderBlocksNobody) {
    const uint32_t id = create(Overlay{});
    const int status = zt::run_in_child([] {
        // The child opens the shared state by name and locks it directly, since a request would
        // release the lock before returning. Its exit status 1 tells a failed setup from the case
        // under test.
        const int fd = shm_open(camsim::kStateName, O_RDWR, 0);
        auto *s = static_cast<camsim::State *>(
            mmap(nullptr, sizeof(camsim::State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        if (s == MAP_FAILED || pthread_mutex_lock(&s->lock) != 0) {
            return 1;
        }
        return 0;  // exits holding the lock
    });
    ASSERT_EQ(status, 0);
    camsim_overlay_info info{};
    // The first call to need the lock after the child's death; it has to recover the lock instead
    // of waiting for it forever.
    EXPECT_EQ(camsim_overlay_get(id, &info), 0);
    EXPECT_NE(create(Overlay{}), 0u);
}

// The reply hook runs inside the request, after the request's work and
// before the reply reaches the caller: a caller killed there.
int kill_inside(uint32_t code, uint8_t *, uint32_t, int *, void *user) {
    // SIGKILL cannot be caught, so the process ends without releasing the lock or cleaning up.
    // Only the request code given through `user` triggers it.
    if (code == *static_cast<uint32_t *>(user)) {
        raise(SIGKILL);
    }
    return 0;
}

// A kernel driver completes a request before a kill takes effect; requests
// served in the caller's process are made all-or-nothing: the next process
// to take the lock finishes a destruction and undoes anything else (the
// caller never saw a reply), the log included.
TEST_F(FaultTest, ARequestWhoseCallerIsKilledInsideItIsFinishedOrUndone) {
    const uint32_t kept = create(Overlay{});
    ASSERT_NE(kept, 0u);
    // One id and seven zeros, the eight places of a visible map request.
    const uint32_t shown[8] = {kept};
    ASSERT_EQ(camsim_visible_map_get(0, nullptr, 0), 0);
    struct Case {
        const char *what;
        uint32_t code;
        std::function<int(int fd)> request;
        uint32_t overlays_after;  // live overlays afterwards
        uint16_t x_after;         // x of the kept overlay afterwards
    };
    // The cases share the one kept overlay, so the destruction has to come last. The three before
    // it must leave that overlay alive with x still 0, even where the move asked for 100.
    const std::vector<Case> cases = {
        {"creation", CAMSIM_REQ_CREATE,
         [](int fd) {
             Create p = create_payload(Overlay{});
             return ioctl(fd, CAMSIM_REQ_CREATE, p.data());
         },
         1, 0},
        {"move", CAMSIM_REQ_MOVE,
         [kept](int fd) {
             std::array<uint8_t, 20> p{};
             put<uint32_t>(p, 0, kept);
             put<uint16_t>(p, 4, 100);
             return ioctl(fd, CAMSIM_REQ_MOVE, p.data());
         },
         1, 0},
        {"visible map", CAMSIM_REQ_MAP_ADD,
         [&shown](int fd) {
             std::array<uint8_t, 36> p{};
             std::memcpy(p.data() + 4, shown, sizeof shown);
             return ioctl(fd, CAMSIM_REQ_MAP_ADD, p.data());
         },
         1, 0},
        {"destruction", CAMSIM_REQ_DESTROY,
         [kept](int fd) { return ioctl(fd, CAMSIM_REQ_DESTROY, static_cast<unsigned long>(kept)); },
         0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t logged = camsim_log_count();
        const int status = zt::run_in_child([&c, this] {
            uint32_t code = c.code;
            // Set inside the child, so the hook stays in that process and the parent's own
            // requests are not killed.
            camsim_set_reply_hook(kill_inside, &code);
            c.request(fd_);
            return 0;
        });
        // run_in_child reports death by a signal as 128 plus its number, here 128 + 9 = 137. Any
        // other status means that the hook was never reached.
        EXPECT_EQ(status, 128 + SIGKILL);
        // The parent's first call after the death finds the abandoned lock and settles the
        // interrupted request; the checks after it see the settled state.
        EXPECT_EQ(camsim_overlay_count(), c.overlays_after);
        camsim_overlay_info info{};
        if (c.overlays_after != 0) {
            ASSERT_EQ(camsim_overlay_get(kept, &info), 0);
            EXPECT_EQ(info.x, c.x_after);
        }
        // Undoing the map request has to remove the map altogether, because stream 0 had none
        // before.
        EXPECT_EQ(camsim_visible_map_get(0, nullptr, 0), 0) << "no map for stream 0";
        EXPECT_EQ(camsim_log_count(), logged) << "the reply never came";
    }
}

// A destruction that was only begun (its caller killed before any of its
// work) is finished all the same.
TEST_F(FaultTest, ADestructionBegunByACallerKilledBeforeItsWorkIsFinished) {
    const uint32_t id = create(Overlay{});
    ASSERT_NE(id, 0u);
    const int status = zt::run_in_child([id] {
        const int fd = shm_open(camsim::kStateName, O_RDWR, 0);
        auto *s = static_cast<camsim::State *>(
            mmap(nullptr, sizeof(camsim::State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        if (s == MAP_FAILED || pthread_mutex_lock(&s->lock) != 0) {
            return 1;
        }
        // Writes the journal entry of a destruction by hand, with the code last, and does none of
        // the work. Recovery thus has only this entry to go by when it removes the overlay.
        s->journal.overlay = id;
        s->journal.map = -1;
        s->journal.code = CAMSIM_REQ_DESTROY;
        return 0;  // exits holding the lock, nothing destroyed yet
    });
    ASSERT_EQ(status, 0);
    // This call takes the lock the child left held, so the overlay has to be gone by the time it
    // counts.
    EXPECT_EQ(camsim_overlay_count(), 0u);
    camsim_overlay_info info{};
    EXPECT_NE(camsim_overlay_get(id, &info), 0);
}

}  // namespace
}  // namespace camtest
