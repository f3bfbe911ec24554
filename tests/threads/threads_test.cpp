// Several threads of one process create, draw, show, move, re-size and
// destroy overlays of every client kind at once, while all of them also
// switch one shared overlay.  Each thread names every call that went
// otherwise; afterwards nothing but the shared overlay is left, in the table
// or in the driver.
#include <sys/mman.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "camsim.h"
#include "raw_overlay.hpp"
#include "table_fixture.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

// Stresses the overlay calls for races by running the same work in four threads for twelve rounds
// each. A round takes a raw overlay, a text and a canvas through their whole life, then switches
// an overlay that the main thread created beforehand. Threads record failures privately and merge
// them under a mutex when done; the main thread joins them all before it reads the result and
// inspects the handle table, driver and log.
constexpr int kThreads = 4;
constexpr int kRounds = 12;

class Threads : public testing::Test {
  protected:
    // The driver is reset before the library starts, so no overlay from an earlier test can upset
    // the final counts. Stream 0 must exist because every overlay here is created on it.
    void SetUp() override {
        ASSERT_EQ(camsim_reset(), 0);
        ASSERT_EQ(overlay_init(nullptr), 0);
        ASSERT_EQ(overlay_add_stream(0), 0);
        zt::log_clear();
    }
    void TearDown() override { overlay_deinit(); }
};

overlay_desc raw_desc(uint32_t width, uint32_t height, float x) {
    overlay_desc desc = zt::argb_overlay_desc(width, height, x, 8);
    desc.scale = 1.0f;
    return desc;
}

// The failures of one thread, each named by its call.
class Misses {
  public:
    explicit Misses(int thread) : thread_(thread) {}
    // Notes a failure and lets the round continue, so later cleanup calls still run. No lock is
    // needed, as each thread has its own object. A failed "show" returning -1 in thread 2 adds
    // "thread 2: show gave -1".
    void expect(bool held, const std::string &what, long long got) {
        if (!held) {
            text_ += "thread " + std::to_string(thread_) + ": " + what + " gave " +
                     std::to_string(got) + "\n";
        }
    }
    const std::string &text() const { return text_; }

  private:
    int thread_;
    std::string text_;
};

// A raw overlay made, drawn through the buffer calls, shown, moved,
// re-sized and destroyed.
void raw_round(Misses &m, int thread, int round) {
    // Size and place depend on the thread: thread 3 gets width 38 at x = 120, so the threads do
    // not all ask for identical overlays.
    overlay_desc desc = raw_desc(32 + 2 * thread, 16, 40.0f * thread);
    const int handle = overlay_create(&desc, 0, -1, round % 2);
    m.expect(handle > 0, "overlay_create", handle);
    // Without a valid handle the remaining calls would only add follow-on failures, so the round
    // ends after the first one.
    if (handle <= 0) {
        return;
    }
    int result = overlay_set_visibility(handle, 1, 0);
    m.expect(result == 0, "show", result);
    uint32_t buffer = 0;
    result = overlay_get_buffer_handle(handle, &buffer, 0, nullptr);
    m.expect(result == 0, "overlay_get_buffer_handle", result);
    if (result == 0) {
        // The buffer handle serves as the mmap offset on the channel's descriptor, which is how
        // one descriptor gives access to many buffers.
        void *pixels = mmap(nullptr, desc.buffer_size, PROT_READ | PROT_WRITE, MAP_SHARED,
                            overlay_get_channel_fd(0), buffer);
        m.expect(pixels != MAP_FAILED, "mmap of the buffer", 0);
        if (pixels != MAP_FAILED) {
            std::memset(pixels, 0x40 + thread, desc.buffer_size);
            // The mapping is released before submission, so mappings do not pile up over the
            // rounds.
            munmap(pixels, desc.buffer_size);
        }
        result = overlay_submit_buffer(handle, buffer, 0, 0);
        m.expect(result == 0, "overlay_submit_buffer", result);
    }
    // Position and width change in separate updates, so a plain move and a change of size are each
    // exercised and named on their own.
    desc.position.x += 2;
    result = overlay_update(handle, &desc);
    m.expect(result == 0, "move", result);
    desc.width += 2;
    result = overlay_update(handle, &desc);
    m.expect(result == 0, "re-size", result);
    result = overlay_set_visibility(handle, 0, 0);
    m.expect(result == 0, "hide", result);
    result = overlay_destroy(handle);
    m.expect(result == 0, "overlay_destroy", result);
}

// A source text made, drawn again with another text, and destroyed.
void text_round(Misses &m, int thread, int round) {
    overlay_text_desc text{};
    std::snprintf(text.text, sizeof text.text, "T%d.%d", thread, round);
    text.font_size = 24;
    text.colors[0] = 1;
    text.desc.position.x = 100.0f * thread;
    const int handle = overlay_text_create(&text, 0, -1, 1);
    m.expect(handle > 0, "overlay_text_create", handle);
    if (handle <= 0) {
        return;
    }
    // The new string usually differs in length from the first, for instance "T3.11" and then
    // "again 11", so the update has to lay out and draw the text afresh.
    std::snprintf(text.text, sizeof text.text, "again %d", round);
    int result = overlay_text_update(handle, &text, 0);
    m.expect(result == 0, "overlay_text_update", result);
    result = overlay_text_destroy(handle);
    m.expect(result == 0, "overlay_text_destroy", result);
}

// A canvas with one text, shown, removed and destroyed.
void canvas_round(Misses &m) {
    const int canvas = overlay_composed_canvas_create(0, 0, false, 640, 360);
    m.expect(canvas > 0, "overlay_composed_canvas_create", canvas);
    if (canvas <= 0) {
        return;
    }
    overlay_composed_text item{};
    std::strcpy(item.text, "item");
    item.font_size = 32;
    const int id = overlay_composed_add_text(canvas, &item);
    // The first text on a new canvas must get id 1 even while other threads fill theirs, which
    // shows that ids are counted per canvas. The calls below rely on that and pass 1 directly.
    m.expect(id == 1, "overlay_composed_add_text", id);
    int result = overlay_composed_set_overlay_visibility(canvas, 1, true);
    m.expect(result == 0, "overlay_composed_set_overlay_visibility", result);
    result = overlay_composed_remove_text(canvas, 1);
    m.expect(result == 0, "overlay_composed_remove_text", result);
    result = overlay_composed_canvas_destroy(canvas);
    m.expect(result == 0, "overlay_composed_canvas_destroy", result);
}

TEST_F(Threads, OverlayCallsFromSeveralThreadsLeaveOnlyTheSharedOverlay) {
    overlay_desc shared_desc = raw_desc(16, 16, 600);
    const int shared = overlay_create(&shared_desc, 0, 0, 0);
    ASSERT_GT(shared, 0);

    std::mutex misses_mutex;
    std::string misses;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while threads run.
        // The rest is captured by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            Misses m(t);
            for (int round = 0; round < kRounds; ++round) {
                raw_round(m, t, round);
                text_round(m, t, round);
                canvas_round(m);
                // Neighbouring threads ask for opposite states in the same round: in round 0
                // threads 0 to 3 pass 0, 1, 0, 1. The final state depends on timing, so it is not
                // checked.
                const int shown = overlay_set_visibility(shared, (t + round) % 2, 0);
                m.expect(shown == 0, "switching the shared overlay", shown);
            }
            // Taken once, after all rounds, so the lock cannot serialise the overlay calls under
            // test.
            const std::lock_guard<std::mutex> guard(misses_mutex);
            misses += m.text();
        });
    }
    // All threads must have finished before the string, the table and the driver are read without
    // a lock.
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(misses, "");

    const overlay_entry kept = zt::stored_entry(shared);
    EXPECT_EQ(camsim_overlay_count(), 1u);  // the shared overlay's, nothing else
    camsim_overlay_info info{};
    EXPECT_EQ(camsim_overlay_get(static_cast<uint32_t>(kept.kernel_id), &info), 0);
    // Handles start at 1 and the upper bound is itself valid, hence the inclusive loop. Any other
    // handle still in use means a round left something behind.
    for (int handle = 1; handle <= OVERLAY_MAX_HANDLES; ++handle) {
        overlay_entry entry;
        if (handle != shared) {
            EXPECT_EQ(zt::peek_under_lock(handle, &entry), OVERLAY_ERR_BAD_HANDLE) << handle;
        }
    }
    EXPECT_EQ(zt::log_lines(), std::vector<zt::LogLine>{});
    EXPECT_EQ(overlay_destroy(shared), 0);
    // Destroying the shared overlay must bring the driver to zero, so its kernel overlay was still
    // properly tied to the handle after all the switching.
    EXPECT_EQ(camsim_overlay_count(), 0u);
}

}  // namespace
