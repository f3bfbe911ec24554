// The follower that keeps a source text's modifiers current: the step each
// modifier gives, the instants it looks at, and its redraws of a real source
// text on the simulated driver (only when the expansion changed, in place,
// keeping what other clients changed, ending when the text is gone).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "camera_start.hpp"
#include "camsim.h"
#include "table_peek.hpp"
#include "text_follow.hpp"
#include "zanthe.h"

namespace {

using zanthe::tools::modifier_step_us;
using zanthe::tools::next_look;
using zanthe::tools::TextFollower;
using Step = TextFollower::Step;

constexpr int64_t kSecond = 1000000;

TEST(TextFollow, StepOfEachKindOfModifier) {
    const struct {
        const char *text;
        int64_t step_us;
    } cases[] = {
        {"Camera 1", 0},
        {"100% sure, %q, %%S, %n%t", 0},
        {"##m #n #1", 0},
        {"%12345S", 0},  // a width of more than three digits is no sequence
        {"%-----S", 0},  // nor are five flags
        {"%Y-%m-%d", 86400 * kSecond},
        {"%a %e %b %EY", 86400 * kSecond},
        {"%-I %p", 3600 * kSecond},
        {"%z", 3600 * kSecond},
        {"%H:%M", 60 * kSecond},
        {"%R", 60 * kSecond},
        {"Camera 1  %Y-%m-%d %H:%M:%S", kSecond},
        {"%_3S", kSecond},
        {"%Ec", kSecond},
        {"%s", kSecond},
        {"%T.#m", 1000},
        {"#u %Y", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(modifier_step_us(c.text, std::strlen(c.text) + 1), c.step_us) << c.text;
    }
    // Only `size` bytes are read.
    EXPECT_EQ(modifier_step_us("abc%S", 3), 0);
    EXPECT_EQ(modifier_step_us("abc%S", 5), kSecond);
}

TEST(TextFollow, NextLookIsTheNextMultipleOfTheBoundedStep) {
    const struct {
        timeval now;
        int64_t step_us;
        timeval look;
    } cases[] = {
        {{1000, 500000}, kSecond, {1001, 0}},
        {{1001, 0}, kSecond, {1002, 0}},  // strictly after
        {{1000, 500000}, 60 * kSecond, {1020, 0}},
        {{1000, 500000}, 86400 * kSecond, {1020, 0}},  // looked at once a minute
        {{1000, 500000}, 1000, {1000, 523328}},        // a frame: 30016 x 33333 us
        {{1000, 500000}, 1, {1000, 523328}},
    };
    for (const auto &c : cases) {
        const timeval look = next_look(c.now, c.step_us);
        EXPECT_EQ(look.tv_sec, c.look.tv_sec) << c.step_us;
        EXPECT_EQ(look.tv_usec, c.look.tv_usec) << c.step_us;
    }
}

class TextFollowerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Expansions in a zone known here.
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_NO_FATAL_FAILURE(zt::start_camera({0}));
        overlay_text_desc clock{};
        std::strcpy(clock.text, "T %H:%M:%S");
        clock.font_size = 48;
        clock.colors[0] = 1;
        clock.colors[1] = 0;
        clock.colors[2] = 3;
        clock.desc.position.x = 32;
        clock.desc.position.y = 24;
        handle_ = overlay_text_create(&clock, 0, -1, 1);
        ASSERT_GT(handle_, 0);
        ASSERT_EQ(overlay_set_visibility(handle_, 1, 0), 0);
    }
    void TearDown() override { overlay_deinit(); }

    overlay_entry entry() {
        overlay_entry out{};
        EXPECT_EQ(zt::peek_under_lock(handle_, &out), 0);
        return out;
    }

    static uint32_t table_version() {
        overlay_table *table = overlay_table_map();
        if (table == MAP_FAILED) {
            return 0;
        }
        const uint32_t version = table->table_version;
        overlay_table_unmap(table);
        return version;
    }

    int32_t handle_ = 0;
};

TEST_F(TextFollowerTest, RedrawsInPlaceOnlyWhenTheExpansionChanges) {
    const uint32_t version = table_version();
    const uint32_t first_kernel_id = entry().kernel_id;
    const uint32_t creates = camsim_log_count_code(CAMSIM_REQ_CREATE);

    TextFollower follower(handle_);
    EXPECT_EQ(follower.mark_drawn({3600, 0}), Step::kUnchanged);
    EXPECT_EQ(follower.last_drawn(), "T 01:00:00");
    // Within the same second nothing is drawn.
    EXPECT_EQ(follower.step({3600, 999999}), Step::kUnchanged);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_CREATE), creates);

    // The next second: a new driver overlay, shown on the source picture in
    // place of the old one, and no version moved.
    EXPECT_EQ(follower.step({3601, 0}), Step::kRedrawn);
    EXPECT_EQ(follower.last_drawn(), "T 01:00:01");
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_CREATE), creates + 1);
    const overlay_entry after = entry();
    EXPECT_NE(after.kernel_id, first_kernel_id);
    EXPECT_EQ(after.visible, 1u);
    camsim_overlay_info info{};
    ASSERT_EQ(camsim_overlay_get(after.kernel_id, &info), 0);
    EXPECT_EQ(info.source_shown, 1u);
    EXPECT_EQ(camsim_overlay_get(first_kernel_id, &info), -1);
    EXPECT_EQ(table_version(), version);
}

TEST_F(TextFollowerTest, FollowsWhatOtherClientsChangeAndEndsWithTheText) {
    TextFollower follower(handle_);  // not marked: the first step draws
    EXPECT_EQ(follower.step({7200, 0}), Step::kRedrawn);
    EXPECT_EQ(follower.last_drawn(), "T 02:00:00");

    // Another client moves and re-words it: the next drawing keeps both.
    overlay_text_desc moved{};
    const overlay_entry before = entry();
    moved.desc = before.desc;
    std::memcpy(&moved.font_size, &before.payload.text.font_size, sizeof moved.font_size);
    moved.colors[0] = 1;
    moved.colors[2] = 3;
    std::strcpy(moved.text, "Gate %H:%M");
    moved.desc.position.x = 100;
    moved.desc.position.y = 50;
    ASSERT_EQ(overlay_text_update(handle_, &moved, 0), 0);
    EXPECT_EQ(follower.step({7200, 0}), Step::kRedrawn);
    EXPECT_EQ(follower.text_template(), "Gate %H:%M");
    EXPECT_EQ(follower.last_drawn(), "Gate 02:00");
    const overlay_entry after = entry();
    EXPECT_EQ(after.desc.position.x, 100.0f);
    EXPECT_EQ(after.desc.position.y, 50.0f);
    EXPECT_STREQ(after.payload.text.text, "Gate %H:%M");

    ASSERT_EQ(overlay_text_destroy(handle_), 0);
    EXPECT_EQ(follower.step({7300, 0}), Step::kGone);
    overlay_deinit();
    EXPECT_EQ(follower.step({7300, 0}), Step::kNoTable);
}

// A registry made again while a follower runs: its handle now names another
// client's overlay, which the follower leaves as that client drew it.
TEST_F(TextFollowerTest, EndsWhenTheRegistryIsMadeAgain) {
    TextFollower follower(handle_);
    EXPECT_EQ(follower.step({7200, 0}), Step::kRedrawn);
    ASSERT_EQ(overlay_deinit(), 0);
    ASSERT_EQ(overlay_init(nullptr), 0);
    overlay_text_desc other{};
    std::strcpy(other.text, "Other %H:%M:%S");
    other.font_size = 32;
    other.colors[0] = 1;
    ASSERT_EQ(overlay_text_create(&other, 0, -1, 1), handle_);
    const uint32_t creates = camsim_log_count_code(CAMSIM_REQ_CREATE);
    EXPECT_EQ(follower.step({7201, 0}), Step::kGone);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_CREATE), creates);
    EXPECT_STREQ(entry().payload.text.text, "Other %H:%M:%S");
}

}  // namespace
