// Raw overlay creation (driver answers, the wait for a busy driver, refused
// arguments, table failures) and updates (moves, re-allocation, concurrent
// changes between the update's two lock holds).
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "api_fixture.hpp"

namespace {

using zt::LogLine;
using zt_api::ApiTest;

// Follows one creation through three records that must agree on 64 x 32: the caller's description,
// the table entry and the driver's own overlay. The width asked for, 0x10000 + 64 = 65600, keeps
// only 64 in its low 16 bits, so a library that stored the requested size would fail here.
TEST_F(ApiTest, CreationReturnsTheDriversSizesAndAHiddenEntry) {
    // The driver sees only the low 16 bits of the size, so the size it makes
    // differs from the one asked for.
    overlay_desc desc = raw_desc(0x10000 + 64, 0x10000 + 32, 100, 50);
    desc.buffer_size = 12345;  // the driver's value replaces whatever the caller left here
    desc.priority = 4;
    // Handles count from 1 while slots count from 0, so the first overlay of a fresh table gets
    // handle 1 and lives in slot 0.
    const int handle = overlay_create(&desc, 2, 5, 0);
    ASSERT_EQ(handle, 1);

    const overlay_entry entry = peek(handle);
    ASSERT_GT(entry.kernel_id, 0);
    const camsim_overlay_info info = driver_overlay(entry.kernel_id);
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 32u);
    EXPECT_EQ(desc.width, info.width);
    EXPECT_EQ(desc.height, info.height);
    EXPECT_EQ(entry.width, info.width);
    EXPECT_EQ(entry.height, info.height);
    EXPECT_EQ(desc.buffer_size, info.buffer_size);
    EXPECT_EQ(desc.user_buffer, 1u);
    EXPECT_EQ(info.user_buffer, 1u);
    EXPECT_EQ(info.channel, 2u);
    EXPECT_EQ(info.stream, 5);

    EXPECT_EQ(entry.type, static_cast<uint32_t>(OVERLAY_TYPE_RAW));
    EXPECT_EQ(entry.visible, 0u);
    EXPECT_EQ(entry.channel, 2u);
    EXPECT_EQ(entry.stream, 5);
    EXPECT_EQ(entry.on_source, 0u);
    EXPECT_EQ(entry.buffer_width, info.width);
    // The comparison covers every byte, so it also holds for the fields overlay_create writes
    // back, such as the size, buffer_size and user_buffer: they must be written before the
    // description is copied into the entry, or be written to both.
    EXPECT_EQ(std::memcmp(&entry.desc, &desc, sizeof desc), 0)
        << "the caller's description comes back as stored";
    const uint8_t zeros[OVERLAY_ENTRY_PAYLOAD_SIZE] = {};
    EXPECT_EQ(std::memcmp(entry.payload.bytes, zeros, sizeof zeros), 0);
    EXPECT_EQ(table->table_version, 1u) << "registered, in no handle array";
    // The arrays hold slot indices and -1 marks an empty place. A 0 here would name this very
    // overlay and show it before anyone asked for that.
    EXPECT_EQ(table->channel_handles[2][0], -1);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_CREATE), 1u);
    EXPECT_TRUE(zt::log_lines().empty());
}

// The last attempt is not followed by a sleep, hence one sleep fewer than attempts. Two requests
// can answer busy, and each case keeps one of them busy throughout.
TEST_F(ApiTest, ADriverThatStaysBusyGetsAHundredAttemptsAndNinetyNineSleeps) {
    // The 99 waits add up to about 3.1 seconds per case, so they are recorded but not slept.
    zt_api::skip_sleeps(true);
    struct Case {
        const char *what;
        uint32_t busy_code;
        uint32_t render_area_requests;
        uint32_t create_requests;
        std::vector<LogLine> log;
    };
    const LogLine refused_create{
        LOG_ERR, "libzanthe: Internal error when adding overlay: Device or resource busy\n"};
    // An attempt asks for the render areas first and creates second. With the areas busy no
    // creation request is ever sent (0); with the creation busy each of the 100 attempts repeats
    // both requests.
    const Case cases[] = {
        {"render areas busy: waited for silently", CAMSIM_REQ_RENDER_AREAS, 100, 0, {}},
        {"create request busy: each refusal logged", CAMSIM_REQ_CREATE, 100, 100,
         std::vector<LogLine>(100, refused_create)},
    };
    std::vector<unsigned> expected_sleeps;
    for (unsigned n = 1; n <= 99; ++n) {
        // The waits shrink with integer division: 600000, 300000, 200000, and so on down to 600000
        // / 99 = 6060 microseconds.
        expected_sleeps.push_back(600000 / n);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        camsim_log_clear();
        zt::log_clear();
        zt_api::sleeps_clear();
        // 1000 refusals are more than the 100 attempts can use up, so the driver stays busy until
        // the library gives up.
        ASSERT_EQ(camsim_fail_next(c.busy_code, 1000, EBUSY), 0);
        int locked_sleeps = 0;
        // The probe runs at the moment of each wait, the only time a lock held across it could be
        // seen. It refers to a local of this loop round, so it is removed again before the round
        // ends.
        zt_api::before_sleep = [&](const overlay_entry *) {
            locked_sleeps += zt::lock_is_held(table) ? 1 : 0;
        };
        overlay_desc desc = raw_desc(64, 32);
        EXPECT_EQ(overlay_create(&desc, 0, -1, 0), OVERLAY_ERR_GENERAL);
        zt_api::before_sleep = nullptr;
        // Drops the 900 refusals left over. Otherwise the second case would still find the render
        // areas busy and never reach its creation requests.
        ASSERT_EQ(camsim_fail_next(c.busy_code, 0, 0), 0);
        EXPECT_EQ(locked_sleeps, 0) << "the wait for the driver holds no lock";

        EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_RENDER_AREAS), c.render_area_requests);
        EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_CREATE), c.create_requests);
        EXPECT_EQ(zt_api::sleeps(), expected_sleeps);
        EXPECT_EQ(camsim_overlay_count(), 0u);
        EXPECT_EQ(slot(1).in_use, 0u);
        EXPECT_EQ(table->table_version, 0u);
        EXPECT_EQ(zt::log_lines(), c.log);
    }
}

// Two refusals cost two waits, 600000 / 1 and 600000 / 2, and the third attempt goes through:
// three render area requests but a single creation.
TEST_F(ApiTest, ADriverBusyTwiceIsWaitedForAndThenCreates) {
    zt_api::skip_sleeps(true);
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_RENDER_AREAS, 2, EBUSY), 0);
    overlay_desc desc = raw_desc(64, 32);
    const int handle = overlay_create(&desc, 0, -1, 0);
    ASSERT_EQ(handle, 1);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_RENDER_AREAS), 3u);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_CREATE), 1u);
    EXPECT_EQ(zt_api::sleeps(), (std::vector<unsigned>{600000, 300000}));
    EXPECT_TRUE(driver_overlay_exists(peek(handle).kernel_id));
}

TEST_F(ApiTest, FailuresOtherThanABusyDriverAreNotRetried) {
    zt_api::skip_sleeps(true);
    struct Case {
        const char *what;
        overlay_desc desc;
        // 0 means the driver is told to fail nothing; the description itself is what gets refused,
        // before any request is sent.
        uint32_t fail_code;
        int fail_errno;
        int result;
        uint32_t render_area_requests;
        std::vector<LogLine> log;
    };
    overlay_desc unknown_format = raw_desc(64, 32);
    unknown_format.format = 1;
    overlay_desc bad_anchor = raw_desc(64, 32);
    bad_anchor.position.anchor_x = 1.5f;
    const Case cases[] = {
        {"format the driver layer refuses",
         unknown_format,
         0,
         0,
         OVERLAY_ERR_INVALID_ARG,
         0,
         {{LOG_ERR, "libzanthe: Overlay format not supported / implemented - 1\n"}}},
        {"position the driver layer refuses",
         bad_anchor,
         0,
         0,
         OVERLAY_ERR_INVALID_ARG,
         0,
         {{LOG_ERR, "libzanthe: Failed to calculate overlay position -2\n"}}},
        {"render areas fail for another reason",
         raw_desc(64, 32),
         CAMSIM_REQ_RENDER_AREAS,
         EIO,
         OVERLAY_ERR_GENERAL,
         1,
         {{LOG_ERR, "libzanthe: Failed to get overlay render area Input/output error\n"}}},
        {"creation request fails",
         raw_desc(64, 32),
         CAMSIM_REQ_CREATE,
         ENOSPC,
         OVERLAY_ERR_GENERAL,
         1,
         {{LOG_ERR, "libzanthe: Internal error when adding overlay: No space left on device\n"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        camsim_log_clear();
        zt::log_clear();
        zt_api::sleeps_clear();
        if (c.fail_code != 0) {
            // Only one failure is queued, so a mistaken retry would succeed and return a handle
            // instead of the expected error.
            ASSERT_EQ(camsim_fail_next(c.fail_code, 1, c.fail_errno), 0);
        }
        // A copy, because overlay_create writes into the description it is given and the cases are
        // const.
        overlay_desc desc = c.desc;
        // A stale busy errno from an earlier call must not look like a busy driver.
        errno = EBUSY;
        EXPECT_EQ(overlay_create(&desc, 0, -1, 0), c.result);
        EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_RENDER_AREAS), c.render_area_requests);
        EXPECT_TRUE(zt_api::sleeps().empty());
        EXPECT_EQ(zt::log_lines(), c.log);
        EXPECT_EQ(camsim_overlay_count(), 0u);
        EXPECT_EQ(slot(1).in_use, 0u);
    }
}

TEST_F(ApiTest, TableRefusalsLeaveNoDriverOverlayBehind) {
    overlay_desc desc = raw_desc(64, 32);
    // 0xFFFFFFFF would be -1 as a signed number and slip past a check of the upper bound alone.
    for (uint32_t channel : {16u, 0xFFFFFFFFu}) {
        // Cleared in each round, so that the 1 found afterwards was set by this call and not by
        // the one before.
        desc.user_buffer = 0;
        EXPECT_EQ(overlay_create(&desc, channel, -1, 0), OVERLAY_ERR_BAD_CHANNEL);
        EXPECT_EQ(desc.user_buffer, 1u);
    }
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_CREATE), 0u);
    EXPECT_EQ(camsim_overlay_count(), 0u);
    EXPECT_EQ(overlay_create(nullptr, 0, -1, 0), OVERLAY_ERR_INVALID_ARG);

    // A full table: the driver overlay made for the 101st is destroyed again.
    overlay_entry filler{};
    // The fillers exist only in the table. They have no driver overlay, so the driver's count
    // below speaks for the refused creation alone.
    filler.type = OVERLAY_TYPE_TEXT;
    ASSERT_EQ(overlay_table_lock(table), 0);
    for (int i = 0; i < OVERLAY_MAX_HANDLES; ++i) {
        ASSERT_EQ(overlay_table_create_overlay(table, &filler), i + 1);
    }
    // The lock has to be free again before overlay_create, which registers its overlay in the same
    // table.
    ASSERT_EQ(overlay_table_unlock(table), 0);
    zt::log_clear();
    EXPECT_EQ(overlay_create(&desc, 0, -1, 0), OVERLAY_ERR_NO_HANDLES);
    // The driver overlay is made before the table is asked for a place, so a full table is noticed
    // only afterwards and the creation has to be undone: one create, one destroy.
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_CREATE), 1u);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_DESTROY), 1u);
    EXPECT_EQ(camsim_overlay_count(), 0u);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{{LOG_ERR, "libzanthe: No more handles available.\n"}}));
}

TEST_F(ApiTest, WithoutATableCreationLogsAndTouchesNoDriver) {
    ASSERT_EQ(overlay_deinit(), 0);
    overlay_desc desc = raw_desc(64, 32);
    EXPECT_EQ(overlay_create(&desc, 0, -1, 0), OVERLAY_ERR_GENERAL);
    // Checked before the update, visibility and destroy calls below, so the one line belongs to
    // the creation.
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{{LOG_ERR, "libzanthe: Could not map table\n"}}));
    EXPECT_EQ(camsim_log_count(), 0u);
    // Unlike a refused channel, a missing table stops the call before it touches the description.
    EXPECT_EQ(desc.user_buffer, 0u);
    EXPECT_EQ(overlay_update(1, &desc), OVERLAY_ERR_GENERAL);
    EXPECT_EQ(overlay_set_visibility(1, 1, 0), OVERLAY_ERR_GENERAL);
    EXPECT_EQ(overlay_destroy(1), OVERLAY_ERR_GENERAL);
}

// Only a new size, format or buffer count needs a new driver overlay.
TEST_F(ApiTest, ReAllocationFollowsSizeFormatAndBufferCountOnly) {
    // raw_desc gives two buffers of an ARGB format by default, so 3 buffers and R8 below are real
    // changes.
    const overlay_desc stored = raw_desc(64, 32);
    struct Case {
        const char *what;
        void (*change)(overlay_desc &);
        int expected;
    };
    // Each case changes its own copy of the stored description. A single changed field proves that
    // this field alone is enough; the last case changes many at once to prove that none of them
    // is.
    const Case cases[] = {
        {"nothing", [](overlay_desc &) {}, 0},
        {"width", [](overlay_desc &d) { d.width = 65; }, 1},
        {"height", [](overlay_desc &d) { d.height = 31; }, 1},
        {"format", [](overlay_desc &d) { d.format = OVERLAY_FORMAT_R8; }, 1},
        {"buffer count", [](overlay_desc &d) { d.buffer_count = 3; }, 1},
        {"position, priority, scale and the rest",
         [](overlay_desc &d) {
             d.position.x = 10;
             d.priority = 7;
             d.scale = 2.0f;
             d.buffer_size = 1;
             d.user_buffer = 1;
             d.create_mode = 2;
             d.submit_flag = 1;
         },
         0},
    };
    for (const Case &c : cases) {
        overlay_desc changed = stored;
        c.change(changed);
        EXPECT_EQ(_need_to_re_allocate(&changed, &stored), c.expected) << c.what;
    }
    // With either description missing there is nothing to compare, and the answer is "no
    // re-allocation" rather than an error.
    EXPECT_EQ(_need_to_re_allocate(nullptr, &stored), 0);
    EXPECT_EQ(_need_to_re_allocate(&stored, nullptr), 0);
}

TEST_F(ApiTest, AnUpdateOfTheSameSizeMovesAndKeepsTheStoredDescription) {
    const int handle = create(64, 32);
    const overlay_entry before = peek(handle);
    camsim_log_clear();
    // Starting from the stored description keeps size, format and buffer count equal, which is
    // what selects the move instead of a new driver overlay.
    overlay_desc desc = before.desc;
    desc.position.x = 300;
    desc.position.y = 120;
    desc.priority = 9;
    desc.user_buffer = 0;
    ASSERT_EQ(overlay_update(handle, &desc), 0);

    EXPECT_EQ(desc.user_buffer, 1u);
    const camsim_overlay_info info = driver_overlay(before.kernel_id);
    EXPECT_EQ(info.x, 300);
    EXPECT_EQ(info.y, 120);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_MOVE), 1u);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_CREATE), 0u);
    const overlay_entry after = peek(handle);
    // The stored position stays as it was too: after a move only the driver knows that the overlay
    // is at (300, 120).
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0)
        << "a move leaves the stored entry, priority included";
    EXPECT_EQ(table->table_version, 1u);

    // A move the driver layer refuses is reported with its result.
    desc.position.anchor_x = 1.5f;
    // Two lines are logged for one refusal, the first by the position calculation and the second
    // by the update that passes its result on.
    EXPECT_EQ(overlay_update(handle, &desc), OVERLAY_ERR_INVALID_ARG);
    EXPECT_EQ(
        zt::log_lines(),
        (std::vector<LogLine>{{LOG_ERR, "libzanthe: Failed to calculate overlay position.\n"},
                              {LOG_ERR, "libzanthe: Error when updating overlay position -2\n"}}));
}

// The handle must outlive the driver overlay behind it: the kernel id changes, while the slot, the
// visibility and the place in the source array stay.
TEST_F(ApiTest, AWiderUpdateReAllocatesAndReShowsAVisibleSourceOverlay) {
    const int handle = create(64, 32, /*on_source=*/1);
    ASSERT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    const overlay_entry before = peek(handle);
    ASSERT_EQ(driver_overlay(before.kernel_id).source_shown, 1u);
    // Cleared after the overlay was first shown, so the single SOURCE_SHOW request counted below
    // is the one for the replacement.
    camsim_log_clear();

    overlay_desc desc = before.desc;
    desc.width = 96;
    desc.priority = 3;
    ASSERT_EQ(overlay_update(handle, &desc), 0);

    const overlay_entry after = peek(handle);
    EXPECT_NE(after.kernel_id, before.kernel_id);
    EXPECT_FALSE(driver_overlay_exists(before.kernel_id));
    const camsim_overlay_info info = driver_overlay(after.kernel_id);
    EXPECT_EQ(info.width, 96u);
    EXPECT_EQ(info.source_shown, 1u);
    EXPECT_EQ(camsim_overlay_count(), 1u);
    EXPECT_EQ(after.width, 96u);
    EXPECT_EQ(after.desc.width, 96u);
    EXPECT_EQ(after.desc.priority, 3);
    EXPECT_EQ(after.desc.buffer_size, info.buffer_size);
    EXPECT_EQ(after.visible, 1u);
    // The array names the slot, handle - 1 = 0, and the -1 after it shows that re-showing did not
    // list the overlay twice.
    EXPECT_EQ(table->source_handles[0][0], handle - 1);
    EXPECT_EQ(table->source_handles[0][1], -1);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_SOURCE_SHOW), 1u);

    // The caller's description is only read (user_buffer becomes 1), so the
    // caller finds the new buffer size in the stored entry, and the new
    // buffer's rows through the DRM description.
    EXPECT_EQ(desc.buffer_size, 64u * 32u * 4u);
    EXPECT_EQ(desc.user_buffer, 1u);
    // 96 x 32 pixels of 4 bytes make 12288 bytes, against 8192 for the old size still in the
    // caller's description.
    EXPECT_EQ(after.desc.buffer_size, 96u * 32u * 4u);
    overlay_drm_info drm{};
    ASSERT_EQ(overlay_get_drm_info(handle, &drm), 0);
    EXPECT_EQ(drm.width, 96u);
    EXPECT_EQ(drm.height, 32u);
    EXPECT_EQ(drm.pitch, 96u * 4u);
}

// The new driver overlay has to exist before the old one is given up. With the opposite order a
// failed creation would leave the entry pointing at nothing.
TEST_F(ApiTest, AFailedReAllocationLeavesTheOldOverlayAndEntry) {
    const int handle = create(64, 32);
    const overlay_entry before = peek(handle);
    const uint32_t version = table->table_version;
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_CREATE, 1, EIO), 0);
    overlay_desc desc = before.desc;
    desc.height = 48;
    EXPECT_EQ(overlay_update(handle, &desc), OVERLAY_ERR_GENERAL);
    const overlay_entry after = peek(handle);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    EXPECT_TRUE(driver_overlay_exists(before.kernel_id));
    EXPECT_EQ(camsim_overlay_count(), 1u);
    EXPECT_EQ(table->table_version, version);

    EXPECT_EQ(overlay_update(handle, nullptr), OVERLAY_ERR_INVALID_ARG);
    // Handle 2 was never created, so even a valid description is refused.
    EXPECT_EQ(overlay_update(2, &desc), OVERLAY_ERR_BAD_HANDLE);
}

// Another process shows the overlay while an update is making its new driver
// overlay: the update must not store the copy it read first (which would
// hide the overlay again), but redo itself on the changed entry.
TEST_F(ApiTest, AnUpdateRedoesItselfWhenAnotherProcessChangedTheOverlayMeanwhile) {
    const int handle = create(64, 32);
    const overlay_entry before = peek(handle);
    // Only the first creation is interrupted. A change in every round would make every round start
    // over.
    int interruptions = 0;
    // Installed after create(), so only creations made by the update are counted. The child needs
    // the table lock while its parent waits for it, so this works only because the update holds no
    // lock while it creates.
    zt::hook_overlay_create(zt::before_creation([&](const overlay_entry *) {
        if (interruptions++ == 0) {
            EXPECT_EQ(zt::run_in_child([handle] { return overlay_set_visibility(handle, 1, 0); }),
                      0);
        }
    }));
    camsim_log_clear();
    overlay_desc desc = before.desc;
    desc.width = 80;
    ASSERT_EQ(overlay_update(handle, &desc), 0);
    EXPECT_EQ(interruptions, 2) << "a second round after the change was seen";

    const overlay_entry after = peek(handle);
    EXPECT_EQ(after.visible, 1u) << "the other process's change survives";
    EXPECT_EQ(after.desc.width, 80u);
    EXPECT_EQ(table->channel_handles[0][0], handle - 1);
    // Each round makes one driver overlay. With the original that is three made and two destroyed,
    // which leaves one.
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_CREATE), 2u);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_DESTROY), 2u)
        << "the first new overlay and the old one";
    EXPECT_EQ(camsim_overlay_count(), 1u);
    EXPECT_EQ(driver_overlay(after.kernel_id).width, 80u);
}

TEST_F(ApiTest, AnUpdateOfAnOverlayDestroyedMeanwhileLeavesNothingBehind) {
    const int handle = create(64, 32);
    overlay_desc desc = peek(handle).desc;
    // The child's destroy must succeed each time the hook runs, so this also proves that there is
    // no second creation: the update stops once it finds the entry gone.
    zt::hook_overlay_create(zt::before_creation([handle](const overlay_entry *) {
        EXPECT_EQ(zt::run_in_child([handle] { return overlay_destroy(handle); }), 0);
    }));
    desc.width = 80;
    EXPECT_EQ(overlay_update(handle, &desc), OVERLAY_ERR_BAD_HANDLE);
    EXPECT_EQ(slot(handle).in_use, 0u);
    // The child removed the old driver overlay with the entry; the new one is known only to the
    // update, which must destroy it itself.
    EXPECT_EQ(camsim_overlay_count(), 0u);
}

}  // namespace
