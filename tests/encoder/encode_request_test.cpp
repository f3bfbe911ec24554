// Setting up encode requests: the stream's own overlays, the request's
// overlay id slots, the forced refresh and the visible map, by the request's
// overlay version.
#include <syslog.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "frame_fixture.hpp"

namespace frame_test {
namespace {

using Ids = std::vector<std::pair<int32_t, uint32_t>>;
using zt::LogLine;

// The calls a static set-up makes: every request slot cleared in turn, the
// numbers written after the clear of the local slot that takes them.
Ids cleared_then(std::vector<std::pair<int32_t, std::pair<int32_t, uint32_t>>> writes) {
    Ids calls;
    for (int32_t i = 0; i < 8; ++i) {
        calls.emplace_back(i, 0u);
        for (const auto &[after, write] : writes) {
            if (after == i) {
                calls.push_back(write);
            }
        }
    }
    return calls;
}

bool logged(const std::string &text, int priority = LOG_ERR) {
    return zt::log_count({priority, text}) > 0;
}

class EncodeRequestTest : public FrameTest {};

TEST_F(EncodeRequestTest, StaticSetUpNumbersRequestSlotsInLocalSlotOrder) {
    // Local slots 0..4 by priority: raw, text, picture, canvas, modifiable text.
    const int raw = show_raw(50);
    show_text("Gate 3", 40);
    show_picture(false, 30);
    show_canvas(20);
    show_text("%H:%M:%S", 10);
    overlay_stream_context *context = make_context();
    const overlay_table_slot *local = context->local_overlays;
    FrameClock clock;
    overlay_encode_request request{};
    camsim_log_clear();

    ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
    EXPECT_EQ(request.overlay_version, 1u);
    EXPECT_EQ(context->version, 1u);
    const std::vector<uint32_t> types = {1, 2, 4, 6, 3};
    for (size_t k = 0; k < types.size(); ++k) {
        ASSERT_EQ(local[k].entry.type, types[k]) << k;
    }
    const uint32_t raw_id = static_cast<uint32_t>(peek(raw).kernel_id);
    const auto id = [local](int k) { return static_cast<uint32_t>(local[k].entry.kernel_id); };
    ASSERT_GT(raw_id, 0u);
    ASSERT_EQ(id(0), raw_id);
    for (int k = 1; k < 5; ++k) {
        ASSERT_GT(id(k), 0u) << k;
        camsim_overlay_info info;
        ASSERT_EQ(camsim_overlay_get(id(k), &info), 0) << k;
        // Texts and pictures are made for this stream; the canvas keeps its
        // entry's stream and reaches the stream through the map.
        EXPECT_EQ(info.stream, k == 3 ? -1 : 0) << k;
    }
    // Numbers 0, 1, 2 for raw, text and picture, 3 kept for the modifiable
    // text, none for the canvas; the per-frame pass then writes the new
    // modifiable text's id into request slot 4, its local slot.
    Ids expected = cleared_then({{0, {0, raw_id}}, {1, {1, id(1)}}, {2, {2, id(2)}}});
    expected.emplace_back(4, id(4));
    EXPECT_EQ(probes.overlay_ids, expected);
    EXPECT_EQ(probes.forced_refreshes, 1);
    // The set-up's map names what the static set-up made, the per-frame
    // pass's map the new modifiable text too.
    EXPECT_EQ(map_adds(),
              (std::vector<std::vector<uint32_t>>{{raw_id, id(1), id(2), id(3), 0, 0, 0, 0},
                                                  {raw_id, id(1), id(2), id(3), id(4), 0, 0, 0}}));
    // The canvas has the stream's full size.
    camsim_overlay_info canvas;
    ASSERT_EQ(camsim_overlay_get(id(3), &canvas), 0);
    EXPECT_EQ(canvas.width, 1920u);
    EXPECT_EQ(canvas.height, 1080u);
}

TEST_F(EncodeRequestTest, RequestsAreSetUpByTheirOverlayVersion) {
    const int raw = show_raw(50);
    const int text_handle = show_text("Gate 3", 40);
    overlay_stream_context *context = make_context();
    const uint32_t raw_id = static_cast<uint32_t>(peek(raw).kernel_id);
    overlay_encode_request first{}, second{};

    // A change and a request of an older version: everything.
    ASSERT_EQ(overlay_setup_in_encreq(context, &first, nullptr), 0);
    const uint32_t text_id = static_cast<uint32_t>(context->local_overlays[1].entry.kernel_id);
    ASSERT_GT(text_id, 0u);
    EXPECT_EQ(first.overlay_version, 1u);
    EXPECT_EQ(probes.forced_refreshes, 1);
    EXPECT_EQ(map_adds().size(), 1u);
    EXPECT_EQ(count(CAMSIM_REQ_CREATE), 1u);

    // The same request again, nothing changed: the per-frame pass alone
    // (it moves the text to its new shared position).
    overlay_text_desc moved = make_text("Gate 3");
    moved.desc.priority = 40;
    moved.desc.position.x = 300;
    ASSERT_EQ(overlay_text_update(text_handle, &moved, 1), 0);
    probes = Probes{};
    camsim_log_clear();
    ASSERT_EQ(overlay_setup_in_encreq(context, &first, nullptr), 0);
    EXPECT_EQ(probes.overlay_ids, Ids{});
    EXPECT_EQ(probes.forced_refreshes, 0);
    EXPECT_EQ(count(CAMSIM_REQ_MAP_ADD), 0u);
    EXPECT_EQ(count(CAMSIM_REQ_CREATE), 0u);
    EXPECT_EQ(count(CAMSIM_REQ_MOVE), 1u);
    camsim_overlay_info text;
    ASSERT_EQ(camsim_overlay_get(text_id, &text), 0);
    EXPECT_EQ(text.x, 300u);

    // Another request of an older version without a change: ids and a
    // refresh, no overlays made and no map.
    camsim_log_clear();
    ASSERT_EQ(overlay_setup_in_encreq(context, &second, nullptr), 0);
    EXPECT_EQ(second.overlay_version, 1u);
    EXPECT_EQ(probes.overlay_ids, cleared_then({{0, {0, raw_id}}, {1, {1, text_id}}}));
    EXPECT_EQ(probes.forced_refreshes, 1);
    EXPECT_EQ(count(CAMSIM_REQ_MAP_ADD), 0u);
    EXPECT_EQ(count(CAMSIM_REQ_CREATE), 0u);
    EXPECT_EQ(count(CAMSIM_REQ_DESTROY), 0u);

    // A change seen with a request that already carries the new version:
    // the refresh clears the stream's overlays and none are made.
    show_raw(10);
    overlay_encode_request ahead{};
    ahead.overlay_version = 2;
    probes = Probes{};
    camsim_log_clear();
    ASSERT_EQ(overlay_setup_in_encreq(context, &ahead, nullptr), 0);
    EXPECT_EQ(context->version, 2u);
    EXPECT_EQ(probes.overlay_ids, Ids{});
    EXPECT_EQ(probes.forced_refreshes, 0);
    EXPECT_EQ(count(CAMSIM_REQ_CREATE), 0u);
    EXPECT_EQ(count(CAMSIM_REQ_MAP_ADD), 0u);
    EXPECT_EQ(context->local_overlays[1].entry.kernel_id, 0);
    camsim_overlay_info gone;
    EXPECT_EQ(camsim_overlay_get(text_id, &gone), -1);
    // ... and the next request of an older version gets ids and a refresh
    // but no overlays: they come with the next change.
    ASSERT_EQ(overlay_setup_in_encreq(context, &first, nullptr), 0);
    EXPECT_EQ(first.overlay_version, 2u);
    EXPECT_EQ(count(CAMSIM_REQ_CREATE), 0u);
    EXPECT_EQ(probes.forced_refreshes, 1);
}

TEST_F(EncodeRequestTest, EveryStaticFailureStaysInItsSlot) {
    // Slots: text (its drawing fails), picture (its creation answers 1),
    // raw overlay.
    show_text("Gate 3", 40);
    show_picture(false, 30);
    const int raw = show_raw(20);
    const uint32_t raw_id = static_cast<uint32_t>(peek(raw).kernel_id);
    overlay_stream_context *context = make_context();
    probes.render_failures = 1;
    zt::hook_overlay_create(zt::report_after_creation(1, OVERLAY_TYPE_IMAGE));
    overlay_encode_request first{}, second{};
    ASSERT_EQ(overlay_setup_in_encreq(context, &first, nullptr), 0);
    EXPECT_TRUE(logged("libzanthe: Failed to create scaled text overlay\n"));
    EXPECT_TRUE(logged("libzanthe: Could not allocate image overlay color part in HW\n"));
    EXPECT_EQ(probes.overlay_ids, cleared_then({{2, {0, raw_id}}}));
    // Neither failed overlay stays in the driver or on the map.
    EXPECT_EQ(live_overlays(), std::vector<uint32_t>{raw_id});
    EXPECT_EQ(map_adds(), (std::vector<std::vector<uint32_t>>{{0, 0, raw_id, 0, 0, 0, 0, 0}}));

    // Without rebuild the text still takes a number (nothing written), the
    // picture none.
    probes.overlay_ids.clear();
    ASSERT_EQ(overlay_setup_in_encreq(context, &second, nullptr), 0);
    EXPECT_EQ(probes.overlay_ids, cleared_then({{2, {1, raw_id}}}));
}

TEST_F(EncodeRequestTest, ScalablePictureTakesTheStreamsSizes) {
    show_picture(true);
    overlay_stream_context *context = make_context(1280, 720, 0, 1920, 1080);
    overlay_encode_request request{};
    ASSERT_EQ(overlay_setup_in_encreq(context, &request, nullptr), 0);
    const std::vector<std::vector<uint32_t>> asked = {{1280, 720, 1920, 1080}};
    EXPECT_EQ(probes.scaled_sizes, asked);
    EXPECT_EQ(probes.scaled_loads, asked);
    // 12 x 6 made for 1920 x 1080, in proportion.
    camsim_overlay_info info;
    ASSERT_EQ(camsim_overlay_get(static_cast<uint32_t>(context->local_overlays[0].entry.kernel_id),
                                 &info),
              0);
    EXPECT_EQ(info.width, 8u);
    EXPECT_EQ(info.height, 4u);
    EXPECT_EQ(info.submit_count, 1u);
}

TEST_F(EncodeRequestTest, CanvasWhoseDrawingFailsIsDestroyedAndNotMapped) {
    show_canvas(50);
    const int raw = show_raw(10);
    const uint32_t raw_id = static_cast<uint32_t>(peek(raw).kernel_id);
    overlay_stream_context *context = make_context();
    probes.canvas_fails = true;
    overlay_encode_request request{};
    ASSERT_EQ(overlay_setup_in_encreq(context, &request, nullptr), 0);
    EXPECT_TRUE(logged("libzanthe: Unable to render composed overlay\n"));
    EXPECT_EQ(context->local_overlays[0].entry.kernel_id, 0);
    EXPECT_EQ(count(CAMSIM_REQ_CREATE), 1u);
    EXPECT_EQ(live_overlays(), std::vector<uint32_t>{raw_id});
    EXPECT_EQ(map_adds(), (std::vector<std::vector<uint32_t>>{{0, raw_id, 0, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(visible_map(0), std::vector<uint32_t>{raw_id});
}

// A client destroys or re-makes (at another size) a raw overlay while the
// set-up runs, after its look at the tables; the driver hands the freed
// kernel id to the next overlay made, here another stream's.  The map the
// set-up leaves names this stream's overlays only, and all of them.
TEST_F(EncodeRequestTest, TheMapLeftNamesOnlyTheStreamsOverlaysWhenARawOverlayGoesMidFrame) {
    for (const bool remade : {false, true}) {
        SCOPED_TRACE(remade ? "re-made" : "destroyed");
        const int raw = show_raw(50);
        const auto raw_id = static_cast<uint32_t>(peek(raw).kernel_id);
        const int clock_text = show_text("%H:%M:%S", 40);
        overlay_stream_context *context = make_context();
        // In the middle of the per-frame pass, when it makes the clock's
        // overlay: the client's change, then another stream's new overlay.
        int foreign = 0;
        zt::hook_overlay_create([&](overlay_entry *entry, int fd, zt::OverlayCreate create) {
            if (foreign == 0 && entry->type == OVERLAY_TYPE_MODIFIABLE_TEXT) {
                overlay_desc bigger = chan_test::raw_desc(50, 8, 8);
                bigger.width = 96;
                EXPECT_EQ(remade ? overlay_update(raw, &bigger) : overlay_destroy(raw), 0);
                foreign = show_raw(0, 1);
            }
            return create(entry, fd);
        });
        FrameClock clock;
        overlay_encode_request request{};
        ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
        ASSERT_GT(foreign, 0);
        ASSERT_EQ(static_cast<uint32_t>(peek(foreign).kernel_id), raw_id);  // the id handed on

        std::vector<uint32_t> expected;
        for (int k = 0; k < 8; ++k) {
            const overlay_entry &local = context->local_overlays[k].entry;
            if (context->local_overlays[k].in_use != 0 && local.kernel_id > 0) {
                expected.push_back(static_cast<uint32_t>(local.kernel_id));
            }
        }
        std::vector<uint32_t> shown = visible_map(0);
        std::sort(shown.begin(), shown.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), raw_id), 0);
        // Its own clock, and the re-made raw overlay under its new id.
        EXPECT_EQ(expected.size(), remade ? 2u : 1u);
        if (remade) {
            EXPECT_TRUE(std::count(shown.begin(), shown.end(), peek(raw).kernel_id) == 1);
        }
        zt::hook_overlay_create(nullptr);
        destroy_context(context);
        for (const int handle : {foreign, raw, clock_text}) {
            overlay_destroy(handle);
        }
    }
}

// A request remembers the version of the context it was set up for, and a
// new context counts from 0 again: a request kept from an old context
// matches the new one's first version and gets none of the stream's own
// overlays; a zeroed one gets them all (the header asks callers to zero).
TEST_F(EncodeRequestTest, ARequestKeptFromAnOldContextMakesNothingForANewOne) {
    show_raw(50);
    show_text("Gate 3", 40);
    overlay_stream_context *old_context = make_context();
    overlay_encode_request kept{};
    ASSERT_EQ(overlay_setup_in_encreq(old_context, &kept, nullptr), 0);
    ASSERT_EQ(kept.overlay_version, 1u);
    destroy_context(old_context);

    overlay_stream_context *context = make_context();
    ASSERT_EQ(overlay_setup_in_encreq(context, &kept, nullptr), 0);
    EXPECT_EQ(context->version, 1u);
    EXPECT_EQ(count(CAMSIM_REQ_CREATE), 0u);
    EXPECT_EQ(context->local_overlays[1].entry.kernel_id, 0);
    destroy_context(context);

    context = make_context();
    overlay_encode_request zeroed{};
    ASSERT_EQ(overlay_setup_in_encreq(context, &zeroed, nullptr), 0);
    EXPECT_EQ(count(CAMSIM_REQ_CREATE), 1u);
    EXPECT_GT(context->local_overlays[1].entry.kernel_id, 0);
}

TEST_F(EncodeRequestTest, RefusedCallsLeaveTheRequestAlone) {
    overlay_encode_request request{};
    request.overlay_version = 7;
    EXPECT_EQ(overlay_setup_in_encreq(nullptr, &request, nullptr), -1);
    EXPECT_EQ(
        zt::log_lines(),
        (std::vector<LogLine>{
            {LOG_ERR, "libzanthe: Need a valid stream context to setup a encode request\n"}}));
    overlay_stream_context *context = make_context();
    zt::log_clear();
    EXPECT_EQ(overlay_setup_in_encreq(context, nullptr, nullptr), -1);
    EXPECT_EQ(
        zt::log_lines(),
        (std::vector<LogLine>{{LOG_ERR, "libzanthe: Need a valid encode request to set up\n"}}));
    // No main table: the refresh fails and nothing else runs.
    overlay_stream_context_destroy(context);
    contexts.clear();
    ASSERT_EQ(overlay_table_deinit(), 0);
    context = make_context();
    EXPECT_EQ(overlay_setup_in_encreq(context, &request, nullptr), -1);
    EXPECT_EQ(request.overlay_version, 7u);
    EXPECT_EQ(probes.overlay_ids, Ids{});
    EXPECT_EQ(probes.forced_refreshes, 0);
}

}  // namespace
}  // namespace frame_test
