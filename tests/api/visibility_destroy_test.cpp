// Visibility changes, destruction, the stream calls, set-up and tear-down,
// the queries, and where each call holds the table lock.
#include <syslog.h>

#include <cstring>
#include <string>
#include <vector>

#include "api_fixture.hpp"

namespace {

using zt::LogLine;
using zt_api::ApiTest;

// Checks what the calls leave behind by setting each result against the shared table, the driver's
// own state and request counts, and the log. The fixture's table mapping shows the lists and
// table_version directly, slot and peek look up an entry by its handle, and probes let a test
// observe the moment of a driver call. The lists hold handle - 1 with -1 for a free place, and an
// unchanged table_version is taken as proof that a call left them alone. Several tests depend on
// their order of calls, because each step starts from the visibility, locks or descriptors the
// previous one left.
TEST_F(ApiTest, AVisibilityAlreadyInForceChangesNothing) {
    const int handle = create(64, 32);
    const uint32_t created = table->table_version;
    EXPECT_EQ(overlay_set_visibility(handle, 0, 0), 0);
    EXPECT_EQ(table->table_version, created);

    ASSERT_EQ(overlay_set_visibility(handle, 7, 0), 0);
    EXPECT_EQ(peek(handle).visible, 1u) << "any nonzero value shows";
    EXPECT_EQ(table->channel_handles[0][0], handle - 1);
    const uint32_t shown = table->table_version;
    EXPECT_NE(shown, created);
    EXPECT_EQ(overlay_set_visibility(handle, -1, 0), 0);
    EXPECT_EQ(table->table_version, shown);
    EXPECT_EQ(table->channel_handles[0][1], -1);

    ASSERT_EQ(overlay_set_visibility(handle, 0, 0), 0);
    EXPECT_EQ(peek(handle).visible, 0u);
    EXPECT_EQ(table->channel_handles[0][0], -1);

    for (int bad : {0, 2, 101, -5}) {
        EXPECT_EQ(overlay_set_visibility(bad, 1, 0), OVERLAY_ERR_BAD_HANDLE) << bad;
    }
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_SOURCE_SHOW), 0u);
    EXPECT_TRUE(zt::log_lines().empty());
}

TEST_F(ApiTest, ASourceOverlayIsSwitchedInTheDriverAndListedInItsChannel) {
    const int handle = create(64, 32, /*on_source=*/1);
    // Read from the entry because the driver's state is looked up by this id, not by the handle.
    const int32_t kernel_id = peek(handle).kernel_id;
    ASSERT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    EXPECT_EQ(driver_overlay(kernel_id).source_shown, 1u);
    EXPECT_EQ(table->source_handles[0][0], handle - 1);
    EXPECT_EQ(table->channel_handles[0][0], -1);

    ASSERT_EQ(overlay_set_visibility(handle, 0, 0), 0);
    EXPECT_EQ(driver_overlay(kernel_id).source_shown, 0u);
    EXPECT_EQ(table->source_handles[0][0], -1);
    // Showing and hiding use the same request code, so one of each makes two.
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_SOURCE_SHOW), 2u);

    // The driver's refusal is not the call's result; the entry changes anyway.
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_SOURCE_SHOW, 1, EIO), 0);
    EXPECT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    EXPECT_EQ(peek(handle).visible, 1u);
    EXPECT_EQ(
        zt::log_lines(),
        (std::vector<LogLine>{{LOG_ERR,
                               "libzanthe: Internal error when setting visibility in add_source: "
                               "Input/output error\n"}}));
}

TEST_F(ApiTest, StreamOverlaysNeedTheirStreamTable) {
    const int handle = create(64, 32, 0, /*stream=*/3);
    EXPECT_EQ(overlay_set_visibility(handle, 1, 0), OVERLAY_ERR_NO_STREAM);
    EXPECT_EQ(peek(handle).visible, 1u) << "stored as visible all the same";
    // Needed for the second half: the failed call stored the overlay as visible, and showing it
    // again without hiding it first would count as no change and never list it. Hiding works even
    // without the stream table.
    ASSERT_EQ(overlay_set_visibility(handle, 0, 0), 0);

    ASSERT_EQ(overlay_add_stream(3), 0);
    ASSERT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    overlay_stream_table *stream = overlay_table_map_stream(3);
    ASSERT_NE(stream, MAP_FAILED);
    EXPECT_EQ(stream->handles[0], handle - 1);
    EXPECT_EQ(stream->populated, 1u);
    overlay_table_unmap_stream(stream);

    // The first argument does not have to match anything for the stream to go: the next call finds
    // no table left.
    EXPECT_EQ(overlay_clear_stream(12345, 3), 0);
    EXPECT_EQ(overlay_clear_stream(0, 3), OVERLAY_ERR_NO_STREAM);
    EXPECT_EQ(overlay_add_stream(3), 0);
    // A stream that already has its table is refused, while the line above succeeds because the
    // table had been cleared.
    EXPECT_EQ(overlay_add_stream(3), OVERLAY_ERR_GENERAL);
}

TEST_F(ApiTest, AnInPlaceChangeStoresOnlyTheEntry) {
    const int handle = create(64, 32);
    const uint32_t version = table->table_version;
    // The last argument asks for the in-place change: the entry becomes visible, but the overlay
    // joins no list and the version stays, so code that watches the version is not alerted.
    ASSERT_EQ(overlay_set_visibility(handle, 1, 1), 0);
    EXPECT_EQ(peek(handle).visible, 1u);
    EXPECT_EQ(table->table_version, version);
    EXPECT_EQ(table->channel_handles[0][0], -1);
}

TEST_F(ApiTest, DestructionRemovesTheEntryThenTheDriverOverlay) {
    const int handle = create(64, 32);
    ASSERT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    // Saved now, because destruction wipes the entry that holds it.
    const int32_t kernel_id = peek(handle).kernel_id;
    const uint32_t version = table->table_version;
    bool entry_gone_first = false;
    zt_api::before_overlay_destroy = [&](const overlay_entry *entry) {
        EXPECT_EQ(entry->kernel_id, kernel_id);
        // Sampled inside the probe, just before the driver is called; after overlay_destroy
        // returns, the order could no longer be told.
        entry_gone_first = slot(handle).in_use == 0;
    };
    ASSERT_EQ(overlay_destroy(handle), 0);
    // Cleared because the probe expects this kernel_id and would fail on the second overlay's
    // destruction below.
    zt_api::before_overlay_destroy = nullptr;
    EXPECT_TRUE(entry_gone_first);
    EXPECT_FALSE(driver_overlay_exists(kernel_id));
    EXPECT_EQ(table->channel_handles[0][0], -1);
    EXPECT_NE(table->table_version, version);
    const overlay_table_slot zero{};
    // The whole slot must be zero, not just its in_use flag, so nothing of the old overlay remains
    // for the next one to take the slot.
    EXPECT_EQ(std::memcmp(&slot(handle), &zero, sizeof zero), 0);

    EXPECT_EQ(overlay_destroy(handle), OVERLAY_ERR_BAD_HANDLE);
    EXPECT_EQ(overlay_destroy(0), OVERLAY_ERR_BAD_HANDLE);
    overlay_drm_info info;
    EXPECT_EQ(overlay_get_drm_info(handle, &info), OVERLAY_ERR_GENERAL);
    // Still one: the two destructions with bad handles were turned away before reaching the
    // driver.
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_DESTROY), 1u);

    // A driver that refuses the destruction: the entry is gone all the same.
    const int second = create(16, 16);
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_DESTROY, 1, EIO), 0);
    EXPECT_EQ(overlay_destroy(second), OVERLAY_ERR_GENERAL);
    EXPECT_EQ(slot(second).in_use, 0u);
}

TEST_F(ApiTest, DrmInfoDescribesTheDriverBuffer) {
    const int handle = create(64, 32);
    overlay_drm_info info;
    // Filled with a nonzero pattern so that a field the call fails to write cannot pass as zero,
    // which matters most for modifier.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(overlay_get_drm_info(handle, &info), 0);
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 32u);
    // 64 pixels of four bytes each, with no padding.
    EXPECT_EQ(info.pitch, 256u);
    EXPECT_EQ(info.fourcc, 0x34325241u);  // "AR24"
    EXPECT_EQ(info.modifier, 0u);
    EXPECT_EQ(overlay_get_drm_info(handle, nullptr), OVERLAY_ERR_GENERAL);
}

// The driver work that must not race a destruction runs under the lock; the
// slow creation and destruction run without it.
TEST_F(ApiTest, EachCallHoldsTheLockExactlyWhereItMust) {
    std::vector<std::string> seen;
    auto note = [&](const char *what) {
        return [&, what](const overlay_entry *) {
            seen.push_back(std::string(what) + (zt::lock_is_held(table) ? " locked" : ""));
        };
    };
    zt::hook_overlay_create(zt::before_creation(note("create")));
    zt_api::before_overlay_destroy = note("destroy");
    zt_api::before_source_switch = note("source");
    zt_api::before_get_buffer = note("get");
    zt_api::before_submit_buffer = note("submit");
    zt_api::before_set_position = note("move");

    overlay_desc desc = raw_desc(64, 32);
    const int handle = overlay_create(&desc, 0, -1, 1);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    uint32_t buffer = 0;
    ASSERT_EQ(overlay_get_buffer_handle(handle, &buffer, 0, nullptr), 0);
    ASSERT_EQ(overlay_submit_buffer(handle, buffer, 0, 0), 0);
    desc.position.x = 10;
    ASSERT_EQ(overlay_update(handle, &desc), 0);
    desc.width = 32;
    ASSERT_EQ(overlay_update(handle, &desc), 0);
    ASSERT_EQ(overlay_set_visibility(handle, 0, 0), 0);
    ASSERT_EQ(overlay_destroy(handle), 0);

    EXPECT_EQ(seen, (std::vector<std::string>{"create", "source locked", "get locked",
                                              "submit locked", "move", "create", "destroy",
                                              "source", "source locked", "destroy"}));
}

// A robust lock that cannot be recovered: every call fails without table
// work and releases the driver overlay it had made.
TEST_F(ApiTest, AFailedLockDoesNoTableWorkAndReleasesWhatTheCallMade) {
    const int handle = create(64, 32);
    const int32_t kernel_id = peek(handle).kernel_id;
    overlay_desc wider = peek(handle).desc;
    wider.width = 128;
    // The update reads the entry, then loses the lock while it makes the new
    // driver overlay.
    zt::hook_overlay_create(
        zt::before_creation([&](const overlay_entry *) { zt::break_table_lock(table); }));
    EXPECT_EQ(overlay_update(handle, &wider), OVERLAY_ERR_GENERAL);
    zt::hook_overlay_create(nullptr);
    EXPECT_EQ(camsim_overlay_count(), 1u);
    EXPECT_TRUE(driver_overlay_exists(kernel_id));
    const LogLine broken{LOG_ERR, "libzanthe: Table mutex internal error: State not recoverable\n"};
    EXPECT_EQ(zt::log_lines(), std::vector<LogLine>{broken});
    zt::log_clear();

    const uint32_t version = table->table_version;
    overlay_table_slot stored;
    std::memcpy(&stored, &slot(handle), sizeof stored);
    overlay_desc desc = raw_desc(64, 32);
    overlay_drm_info info;
    uint32_t buffer = 0, offset = 0;
    EXPECT_EQ(overlay_create(&desc, 0, -1, 0), OVERLAY_ERR_GENERAL);
    EXPECT_EQ(overlay_update(handle, &wider), OVERLAY_ERR_GENERAL);
    EXPECT_EQ(overlay_set_visibility(handle, 1, 0), OVERLAY_ERR_GENERAL);
    EXPECT_EQ(overlay_get_drm_info(handle, &info), OVERLAY_ERR_GENERAL);
    EXPECT_EQ(overlay_get_buffer_handle(handle, &buffer, 0, nullptr), OVERLAY_ERR_GENERAL);
    EXPECT_EQ(overlay_submit_buffer(handle, 0, 0, 0), OVERLAY_ERR_GENERAL);
    EXPECT_EQ(overlay_get_buffer_test(handle, &offset), MAP_FAILED);
    EXPECT_EQ(overlay_destroy(handle), OVERLAY_ERR_GENERAL);

    EXPECT_EQ(camsim_overlay_count(), 1u) << "the creation's driver overlay was destroyed";
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_GET_BUFFER), 0u);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_SUBMIT), 0u);
    EXPECT_EQ(table->table_version, version);
    EXPECT_EQ(std::memcmp(&stored, &slot(handle), sizeof stored), 0);
    EXPECT_EQ(slot(2).in_use, 0u);
    EXPECT_EQ(zt::log_lines(), std::vector<LogLine>(8, broken));
}

TEST_F(ApiTest, SetUpAndTearDown) {
    // Tear-down closes the descriptors even when the tables cannot be
    // removed, and reports the removal's failure.
    ASSERT_GE(overlay_get_channel_fd(0), 0);
    zt_api::table_deinit_failure = -1;
    EXPECT_EQ(overlay_deinit(), OVERLAY_ERR_GENERAL);
    // The assertion above made sure at least one descriptor was open, so finding -1 throughout
    // shows real closing.
    for (int slot_fd : fds) {
        EXPECT_EQ(slot_fd, -1);
    }
    zt_api::table_deinit_failure = 0;
    // A second tear-down works with the descriptors already closed, and now the tables do go.
    ASSERT_EQ(overlay_deinit(), 0);
    EXPECT_EQ(overlay_table_exists(), 0);

    // The input flags reach the driver layer before the table is made.
    uint8_t flags[OVERLAY_MAX_CHANNELS] = {};
    flags[3] = 1;
    ASSERT_EQ(overlay_init(flags), 0);
    EXPECT_EQ(channel_is_input[3], 1);
    EXPECT_EQ(overlay_table_exists(), 1);
    const int fd = overlay_get_channel_fd(3);
    ASSERT_GE(fd, 0);
    // Each channel has a descriptor of its own.
    EXPECT_NE(fd, overlay_get_channel_fd(0));
    EXPECT_EQ(overlay_get_channel_fd(16), -1);

    // A set-up whose table cannot be made closes the descriptors again.
    zt_api::table_init_failure = -1;
    EXPECT_EQ(overlay_init(flags), OVERLAY_ERR_GENERAL);
    zt_api::table_init_failure = 0;
    for (int slot_fd : fds) {
        EXPECT_EQ(slot_fd, -1);
    }
    // The descriptors were all -1 a moment ago, so asking for one opens it again on demand.
    ASSERT_GE(overlay_get_channel_fd(3), 0);

    // A second set-up starts from an empty table.
    overlay_table_unmap(table);
    table = reinterpret_cast<overlay_table *>(MAP_FAILED);
    // The overlay and the stream give the second set-up something to clear; without them, the
    // checks at the end would pass on a table that was never reset.
    ASSERT_GT(create(16, 16), 0);
    ASSERT_EQ(overlay_add_stream(0), 0);
    flags[3] = 0;
    ASSERT_EQ(overlay_init(flags), 0);
    table = overlay_table_map();
    ASSERT_NE(table, MAP_FAILED);
    EXPECT_EQ(slot(1).in_use, 0u);
    // The stream's table has to be gone as well, not only the overlay entries.
    EXPECT_EQ(overlay_clear_stream(0, 0), OVERLAY_ERR_NO_STREAM);
}

TEST_F(ApiTest, QueriesPassTheDriverLayersAnswers) {
    ASSERT_EQ(camsim_set_area_config(1, 1, 1280, 720), 0);
    uint32_t width = 0, height = 0;
    overlay_get_max_resolution(0, &width, &height);
    EXPECT_EQ(width, 720u) << "orientation 1 swaps";
    EXPECT_EQ(height, 1280u);
    EXPECT_TRUE(zt::log_lines().empty());

    // Each pointer is left out in turn, and either one missing is enough for the message, hence
    // two equal lines.
    overlay_get_max_resolution(0, nullptr, &height);
    overlay_get_max_resolution(0, &width, nullptr);
    const LogLine pointers{LOG_ERR, "libzanthe: Must provide valid pointers as input\n"};
    EXPECT_EQ(zt::log_lines(), (std::vector<LogLine>{pointers, pointers}));

    EXPECT_STREQ(overlay_get_supported_gl_versions(), "");
    ASSERT_EQ(camsim_set_gpu_present(1), 0);
    EXPECT_STREQ(overlay_get_supported_gl_versions(), "GLES 2.0");

    overlay_caps caps;
    overlay_caps expected;
    std::memset(&caps, 0x5A, sizeof caps);
    overlay_get_caps(&caps);
    // The expected values come straight from the driver layer, so the test holds whatever they are
    // and only checks that the library passes them on.
    oc_get_overlay_caps(&expected);
    EXPECT_EQ(caps.num_of_available_slots, expected.num_of_available_slots);
    EXPECT_EQ(caps.max_font_size, expected.max_font_size);
}

}  // namespace

// The tables' removal (tear-down, or a set-up run again) leaves the driver
// overlays of their overlays alone; the set-up process destroys every
// overlay first, each entry before its driver overlay.
TEST_F(ApiTest, TheSetUpProcessDestroysEveryOverlayBeforeTheTablesGo) {
    for (const bool tear_down : {true, false}) {
        for (const bool destroy_first : {false, true}) {
            SCOPED_TRACE(std::string(tear_down ? "overlay_deinit" : "overlay_init") +
                         (destroy_first ? " after overlay_destroy_all" : " alone"));
            ASSERT_EQ(camsim_reset(), 0);
            ASSERT_EQ(overlay_init(nullptr), 0);
            const int shown = create(64, 32);
            ASSERT_EQ(overlay_set_visibility(shown, 1, 0), 0);
            ASSERT_GT(create(16, 16, 1), 0);  // a source overlay
            ASSERT_EQ(camsim_overlay_count(), 2u);
            if (destroy_first) {
                EXPECT_EQ(overlay_destroy_all(), 2);
                EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_DESTROY), 2u);
            }
            ASSERT_EQ(tear_down ? overlay_deinit() : overlay_init(nullptr), 0);
            EXPECT_EQ(camsim_overlay_count(), destroy_first ? 0u : 2u);
        }
    }
    ASSERT_EQ(overlay_deinit(), 0);
    EXPECT_EQ(overlay_destroy_all(), OVERLAY_ERR_GENERAL);
}
