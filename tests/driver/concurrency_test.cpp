// Threads of one process driving the driver layer at once, with no lock of
// their own: several threads fetch and submit the buffers of one overlay
// (public style with exported descriptors, and the internal style) while
// another creates, fills and destroys overlays whose ids the driver hands
// out again.  Every call gives one of its documented answers, a submission
// that another thread's fetch overtook is refused as stale, and every
// exported descriptor is closed exactly once; the ThreadSanitizer stage
// watches the per-process tables meanwhile.
#include <sys/mman.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "driver_fixture.hpp"

namespace {

using namespace drv;

constexpr int kSharers = 3;
constexpr int kCycles = 12;
constexpr int kRounds = 6;

// What the threads of one round saw.
struct Tally {
    std::atomic<int> fetched{0};
    std::atomic<int> busy{0};
    std::atomic<int> submitted{0};
    std::atomic<int> stale{0};
    std::atomic<int> unexpected{0};
};

// Fetches and submits buffers of `entry` in the public style, with export.
void share_public(const overlay_entry &entry, Tally &tally) {
    for (int i = 0; i < kCycles; ++i) {
        int32_t exported = -1;
        const int handle = oc_get_overlay_buffer(&entry, 1, &exported, nullptr);
        if (handle == OVERLAY_ERR_BUSY) {
            ++tally.busy;
            continue;
        }
        if (handle < 0 || exported < 0) {
            ++tally.unexpected;
            continue;
        }
        ++tally.fetched;
        const int result =
            oc_submit_overlay_buffer(&entry, static_cast<uint32_t>(handle), 0, 1, nullptr);
        ++(result == 0 ? tally.submitted : result == -1 ? tally.stale : tally.unexpected);
    }
}

// The same in the internal style: the buffer comes mapped and is written.
void share_internal(const overlay_entry &entry, int fd, Tally &tally) {
    for (int i = 0; i < kCycles; ++i) {
        uint32_t handle = 0;
        void *address = oc_get_overlay_buffer_internal(&entry, &handle, fd);
        if (address == nullptr) {
            ++tally.busy;
            continue;
        }
        if (address == MAP_FAILED) {
            ++tally.unexpected;
            continue;
        }
        ++tally.fetched;
        static_cast<uint8_t *>(address)[0] = static_cast<uint8_t>(i);
        const int result = oc_submit_overlay_buffer_internal(&entry, address, handle, 0, fd);
        ++(result == 0 ? tally.submitted : result == -1 ? tally.stale : tally.unexpected);
    }
}

// Overlays of its own, each exported, filled and destroyed again: the
// destruction closes descriptors while the sharers use the tables.
int churn(int fd) {
    int failures = 0;
    for (int i = 0; i < kCycles; ++i) {
        overlay_entry own = raw_entry(OVERLAY_FORMAT_ARGB8888, 8, 8);
        own.desc.buffer_count = 1;
        if (oc_overlay_create(&own, fd) != 0) {
            ++failures;
            continue;
        }
        int32_t exported = -1;
        const int handle = oc_get_overlay_buffer(&own, 1, &exported, nullptr);
        if (handle < 0 ||
            oc_submit_overlay_buffer(&own, static_cast<uint32_t>(handle), 0, 1, nullptr) != 0) {
            ++failures;
        }
        failures += oc_overlay_destroy(&own, fd) != 0;
    }
    return failures;
}

class Concurrency : public DriverTest {};

TEST_F(Concurrency, ThreadsDrivingOneOverlayAtOnceKeepTheTablesSound) {
    const int fd = device();
    ASSERT_EQ(camsim_set_subbuffers(3), 0);
    const int descriptors_before = zt::open_descriptors();
    int fetched = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        overlay_entry shared = raw_entry(OVERLAY_FORMAT_ARGB8888, 16, 8);
        shared.desc.buffer_count = 8;
        create(shared);
        const std::string stale_line = "libzanthe: Failed to find subbuffer info for overlay " +
                                       std::to_string(shared.kernel_id) + "\n";

        Tally tally;
        int churn_failures = 0;
        {
            std::vector<std::thread> threads;
            for (int t = 0; t < kSharers; ++t) {
                threads.emplace_back([&, t] {
                    if (t == 0) {
                        share_internal(shared, fd, tally);
                    } else {
                        share_public(shared, tally);
                    }
                });
            }
            threads.emplace_back([&] { churn_failures = churn(fd); });
            for (auto &thread : threads) {
                thread.join();
            }
        }

        EXPECT_EQ(tally.unexpected, 0);
        EXPECT_EQ(churn_failures, 0);
        EXPECT_EQ(tally.fetched + tally.busy, kSharers * kCycles);
        EXPECT_EQ(tally.submitted + tally.stale, tally.fetched);
        // Each churned overlay submits once; the rest are the sharers'.
        EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_SUBMIT),
                  static_cast<uint32_t>(tally.submitted + kCycles));
        EXPECT_EQ(zt::log_lines(), std::vector<zt::LogLine>(static_cast<size_t>(tally.stale.load()),
                                                            err(stale_line.c_str())));
        fetched += tally.fetched;

        // The shared overlay's exported descriptors are closed once, by its
        // destruction, as are those of every churned overlay.
        zt::log_clear();
        EXPECT_EQ(oc_overlay_destroy(&shared, fd), 0);
        EXPECT_EQ(zt::open_descriptors(), descriptors_before);
        EXPECT_TRUE(zt::log_lines().empty());
        camsim_log_clear();
    }
    EXPECT_GT(fetched, 0);
}

}  // namespace
