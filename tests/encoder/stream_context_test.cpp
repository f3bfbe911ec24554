// Stream contexts: creation, refresh from the shared tables, the clear of
// the local overlays, the visible map and the encoder's read access.
#include <glib.h>
#include <syslog.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "encoder_fixture.hpp"

using namespace enc_test;

namespace {

const overlay_table_slot &local(const overlay_stream_context *context, int k) {
    return context->local_overlays[k];
}

// Looks at the in_use marks alone. A slot that passes may still hold old contents, as a raw
// entry's kernel id after a clear shows.
bool nothing_in_use(const overlay_stream_context *context) {
    for (int k = 0; k < 8; ++k) {
        if (local(context, k).in_use != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST_F(EncoderTest, CreationStoresTheArgumentsAndMapsBothTables) {
    // Created directly instead of through make_context so that nearly all arguments differ, which
    // would show two of them being swapped. The fourth is 4, and the text buffer count comes out
    // as 5, one more.
    overlay_stream_context *context =
        overlay_stream_context_create(fd, 3, 0, 4, 1280, 720, 640, 360, 5);
    ASSERT_NE(context, nullptr);
    contexts.push_back(context);
    EXPECT_EQ(context->version, 0u);
    EXPECT_EQ(context->seen_table_version, 0u);
    EXPECT_EQ(context->seen_stream_version, 0u);
    EXPECT_EQ(context->fd, fd);
    EXPECT_EQ(context->channel, 3u);
    EXPECT_EQ(context->stream, 0u);
    EXPECT_EQ(context->text_buffer_count, 5u);
    EXPECT_EQ(context->width, 1280u);
    EXPECT_EQ(context->height, 720u);
    EXPECT_EQ(context->image_scale_width, 640u);
    EXPECT_EQ(context->image_scale_height, 360u);
    EXPECT_EQ(context->type_filter, 5u);
    // Before the first refresh the handles are 0. After one, an unfilled slot holds
    // OVERLAY_ERR_BAD_HANDLE instead, so the two states can be told apart.
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(context->overlay_handles[k], 0) << k;
    }
    const overlay_table_slot zero{};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(std::memcmp(&local(context, k), &zero, sizeof zero), 0) << k;
    }
    ASSERT_NE(context->main_table, nullptr);
    ASSERT_NE(context->stream_table, nullptr);
    EXPECT_EQ(g_hash_table_size(context->text_contexts), 0u);
}

// The context starts with both seen versions at 0, which is also where untouched tables stand, so
// the refresh finds nothing new. It returns 0 without copying, and the handles keep their first
// value of 0.
TEST_F(EncoderTest, UntouchedTablesRefreshToNothing) {
    overlay_stream_context *context = make_context();
    EXPECT_EQ(overlay_get_entries(context), 0);
    EXPECT_EQ(context->version, 0u);
    EXPECT_TRUE(nothing_in_use(context));
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(context->overlay_handles[k], 0) << k;
    }
    EXPECT_EQ(camsim_log_count(), 0u);
}

// The refresh returns 1 when it has copied a selection, 0 when both versions are as last seen, and
// -1 when it fails. The context's own version counts the copies, so two calls after one round of
// changes leave it at 1.
TEST_F(EncoderTest, RefreshCopiesTheSelectionOnceForEachChange) {
    overlay_stream_context *context = make_context();
    const int low = show_raw(1);
    const int high = show_entry(OVERLAY_TYPE_TEXT, 5, 0, "Dock 7");
    const uint32_t table_version = table->table_version;

    EXPECT_EQ(overlay_get_entries(context), 1);
    EXPECT_EQ(overlay_get_entries(context), 0);
    EXPECT_EQ(context->version, 1u);
    EXPECT_EQ(context->seen_table_version, table_version);
    EXPECT_EQ(context->seen_stream_version, 1u);
    // Priority decides the slot, not the order of showing: the text at 5 was shown second and
    // still comes first.
    EXPECT_EQ(context->overlay_handles[0], high);
    EXPECT_EQ(context->overlay_handles[1], low);
    for (int k = 2; k < 8; ++k) {
        EXPECT_EQ(context->overlay_handles[k], OVERLAY_ERR_BAD_HANDLE) << k;
        EXPECT_EQ(local(context, k).in_use, 0u) << k;
    }
    // Handles count from 1 and table slots from 0, so handle 1 is slots[0]. The copies are
    // compared byte for byte, so a change the refresh makes to a sound entry would show.
    EXPECT_EQ(std::memcmp(&local(context, 0), &table->slots[high - 1], sizeof(overlay_table_slot)),
              0);
    EXPECT_EQ(std::memcmp(&local(context, 1), &table->slots[low - 1], sizeof(overlay_table_slot)),
              0);
}

TEST_F(EncoderTest, ChangeOfTheStreamVersionAloneRefreshes) {
    overlay_stream_context *context = make_context();
    show_raw();
    ASSERT_EQ(overlay_get_entries(context), 1);
    const uint32_t table_version = table->table_version;

    // A second mapping of the same shared table, so the increment is visible through the context's
    // own mapping. A failed mapping is MAP_FAILED and not null.
    overlay_stream_table *stream_table = overlay_table_map_stream(0);
    ASSERT_NE(stream_table, MAP_FAILED);
    ++stream_table->stream_version;
    EXPECT_EQ(overlay_get_entries(context), 1);
    EXPECT_EQ(context->version, 2u);
    EXPECT_EQ(context->seen_stream_version, stream_table->stream_version);
    // Confirms that the main table's version stood still, so the refresh was due to the stream's
    // version alone.
    EXPECT_EQ(table->table_version, table_version);
    EXPECT_EQ(overlay_get_entries(context), 0);
    overlay_table_unmap_stream(stream_table);
}

TEST_F(EncoderTest, StreamTableMadeLaterIsMappedAtTheNextTableChange) {
    // The stream's table is removed before the context is created. The context comes into being
    // all the same, with a null pointer that a later refresh has to fill.
    ASSERT_EQ(overlay_table_remove_stream(0), 0);
    overlay_stream_context *context = make_context();
    ASSERT_EQ(context->stream_table, nullptr);

    // Neither version word has moved: the new stream table is not looked for.
    ASSERT_EQ(overlay_add_stream(0), 0);
    EXPECT_EQ(overlay_get_entries(context), 0);
    EXPECT_EQ(context->stream_table, nullptr);

    // Showing an entry moves the main table's version. That gets the refresh past its early return
    // and to the point where the missing stream table is mapped.
    const int shown = show_entry(OVERLAY_TYPE_TEXT, 0, 0);
    EXPECT_EQ(overlay_get_entries(context), 1);
    ASSERT_NE(context->stream_table, nullptr);
    EXPECT_EQ(context->seen_stream_version, 1u);
    EXPECT_EQ(context->overlay_handles[0], shown);
}

TEST_F(EncoderTest, FailedLockLeavesTheContextAsItWas) {
    overlay_stream_context *context = make_context();
    show_raw();
    ASSERT_EQ(overlay_get_entries(context), 1);
    // Leaves a change waiting. Without it the refresh could return 0 on equal versions, and the
    // broken lock would not be put to the test.
    show_raw(3);
    auto before = std::make_unique<overlay_stream_context>(*context);
    // The slots are copied and compared apart from the context. Together the two comparisons show
    // that the refresh cleared nothing and noted no version before it had the lock, so a later
    // call still sees the change as new.
    auto slots_before = std::make_unique<std::array<overlay_table_slot, 8>>();
    std::memcpy(slots_before->data(), context->local_overlays, sizeof(*slots_before));

    zt::break_table_lock(table);
    zt::log_clear();
    EXPECT_EQ(overlay_get_entries(context), -1);
    EXPECT_EQ(std::memcmp(before.get(), context, sizeof(overlay_stream_context)), 0);
    EXPECT_EQ(std::memcmp(slots_before->data(), context->local_overlays, sizeof(*slots_before)), 0);
}

TEST_F(EncoderTest, NullContextIsRefused) {
    EXPECT_EQ(overlay_get_entries(nullptr), -1);
    EXPECT_EQ(
        zt::log_lines(),
        (std::vector<zt::LogLine>{
            {LOG_ERR, "libzanthe: Need a valid stream context to setup a encode request\n"}}));
}

TEST_F(EncoderTest, MainTableIsMappedByTheRefreshOnceItExists) {
    // The fixture's mapping goes first, then the table itself. Setting the pointer to MAP_FAILED
    // marks it as not mapped, so that the old address is not used again.
    overlay_table_unmap(table);
    table = reinterpret_cast<overlay_table *>(MAP_FAILED);
    ASSERT_EQ(overlay_deinit(), 0);
    overlay_stream_context *context = make_context();
    EXPECT_EQ(context->main_table, nullptr);
    // A missing table gives -1 like a null context does, but without a log line.
    EXPECT_EQ(overlay_get_entries(context), -1);
    EXPECT_TRUE(zt::log_lines().empty());

    ASSERT_EQ(overlay_init(nullptr), 0);
    // The new table's version is 0, the same as the context has seen, so the refresh maps the
    // table and still returns 0.
    EXPECT_EQ(overlay_get_entries(context), 0);
    EXPECT_NE(context->main_table, nullptr);
}

// A clear takes every overlay the stream made for itself with it, leaves the
// raw overlay of its creator alone, and empties the modifiable text contexts.
TEST_F(EncoderTest, ClearDestroysTheStreamsOwnOverlaysOnly) {
    // The priorities 9 down to 5 fix the order of the copies: raw in slot 0, text, image and
    // composed in 1 to 3, the modifiable text in 4.
    overlay_stream_context *context = make_context();
    const int raw = show_raw(9);
    show_entry(OVERLAY_TYPE_TEXT, 8);
    show_entry(OVERLAY_TYPE_IMAGE, 7);
    show_entry(OVERLAY_TYPE_COMPOSED, 6);
    const int modifiable = show_entry(OVERLAY_TYPE_MODIFIABLE_TEXT, 5);
    ASSERT_EQ(overlay_get_entries(context), 1);
    const int32_t raw_id = table->slots[raw - 1].entry.kernel_id;
    ASSERT_GT(raw_id, 0);
    ASSERT_EQ(local(context, 0).entry.kernel_id, raw_id);

    // What the static set-up and the per-frame pass would make.
    for (int k = 1; k <= 3; ++k) {
        overlay_entry &entry = context->local_overlays[k].entry;
        // The shown entries have no kernel overlay of their own, so a small size is filled in by
        // hand before the driver is asked to create one.
        entry.desc.width = 16;
        entry.desc.height = 16;
        ASSERT_EQ(oc_overlay_create(&entry, fd), 0) << k;
    }
    o_modifiable_text_context *text_context =
        _get_modifiable_text_context(context, modifiable, OVERLAY_FORMAT_R4);
    ASSERT_NE(text_context, nullptr);
    overlay_entry &modifiable_copy = context->local_overlays[4].entry;
    modifiable_copy.desc.width = 16;
    modifiable_copy.desc.height = 16;
    ASSERT_EQ(oc_overlay_create(&modifiable_copy, fd), 0);
    // The modifiable text's overlay is now named twice, in the local copy and in its text context.
    // The clear must destroy it once: four destroy requests are expected below for the slots 1 to
    // 4, not five.
    text_context->overlay_id = modifiable_copy.kernel_id;
    // One raw overlay, three from the loop and one for the modifiable text.
    ASSERT_EQ(camsim_overlay_count(), 5u);

    _clear_osc_local_overlays(context);
    EXPECT_TRUE(nothing_in_use(context));
    EXPECT_EQ(camsim_overlay_count(), 1u);
    camsim_overlay_info info{};
    EXPECT_EQ(camsim_overlay_get(static_cast<uint32_t>(raw_id), &info), 0);
    // The raw copy is marked as not in use but keeps its id, whereas the slots whose overlays were
    // destroyed go back to 0, so that a second clear would not name a dead overlay.
    EXPECT_EQ(local(context, 0).entry.kernel_id, raw_id);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(local(context, k).entry.kernel_id, 0) << k;
    }
    EXPECT_EQ(g_hash_table_size(context->text_contexts), 0u);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_DESTROY), 4u);
}

// The old overlays are destroyed inside the refresh while it holds the table's lock, and the lock
// is released before it returns. The watched table lets the fixture note, at each destroy request,
// whether the lock was held.
TEST_F(EncoderTest, RefreshClearsTheOldOverlaysUnderTheLock) {
    overlay_stream_context *context = make_context();
    show_entry(OVERLAY_TYPE_TEXT);
    ASSERT_EQ(overlay_get_entries(context), 1);
    overlay_entry &entry = context->local_overlays[0].entry;
    entry.desc.width = 16;
    entry.desc.height = 16;
    ASSERT_EQ(oc_overlay_create(&entry, fd), 0);
    const int32_t made = entry.kernel_id;

    // Showing the raw overlay makes the next refresh due and shifts the text from slot 0 to slot
    // 1. Its old overlay must go by what the old copy held, before the slots are overwritten.
    show_raw();
    camsim_log_clear();
    watched_table = table;
    EXPECT_EQ(overlay_get_entries(context), 1);
    EXPECT_EQ(destroyed_under_lock, std::vector<bool>{true});
    EXPECT_FALSE(zt::lock_is_held(table));
    camsim_overlay_info info{};
    EXPECT_EQ(camsim_overlay_get(static_cast<uint32_t>(made), &info), -1);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_DESTROY), 1u);
    // The fresh copy of the text names no overlay until the stream makes one.
    EXPECT_EQ(context->local_overlays[1].entry.type, static_cast<uint32_t>(OVERLAY_TYPE_TEXT));
    EXPECT_EQ(context->local_overlays[1].entry.kernel_id, 0);
}

// The slots are filled by hand, without a refresh, to put three cases side by side: an id that is
// not visible, a visible raw overlay, and a negative id.
TEST_F(EncoderTest, VisibleMapNamesVisibleOverlaysInTheirSlots) {
    overlay_stream_context *context = make_context();
    const int raw = show_raw();
    const int32_t raw_id = table->slots[raw - 1].entry.kernel_id;
    overlay_table_slot *slots = context->local_overlays;
    slots[0].in_use = 1;
    slots[0].entry.type = OVERLAY_TYPE_TEXT;
    slots[0].entry.kernel_id = 40;
    slots[0].entry.visible = 0;
    slots[2].in_use = 1;
    slots[2].entry = table->slots[raw - 1].entry;
    slots[5].entry.kernel_id = -3;  // never a kernel id
    slots[5].entry.visible = 1;

    _set_visible_map(context);
    // The request keeps each id at the index of its slot, with 0 for the gaps, so the raw overlay
    // of slot 2 is the third number. The driver's map, read back below, lists just the ids
    // present, which puts it first there.
    EXPECT_EQ(map_requests(CAMSIM_REQ_MAP_ADD),
              (std::vector<MapRequest>{{0, {0, 0, static_cast<uint32_t>(raw_id), 0, 0, 0, 0, 0}}}));
    uint32_t ids[8] = {};
    ASSERT_EQ(camsim_visible_map_get(0, ids, 8), 1);
    EXPECT_EQ(ids[0], static_cast<uint32_t>(raw_id));
}

TEST_F(EncoderTest, DestructionTakesTheLocalIdsOffTheVisibleMap) {
    overlay_stream_context *never = overlay_stream_context_create(fd, 0, 0, 1, 1920, 1080, 0, 0, 7);
    ASSERT_NE(never, nullptr);
    // A context that was never refreshed still sends its request to the driver, with eight zeros.
    overlay_stream_context_destroy(never);
    EXPECT_EQ(map_requests(CAMSIM_REQ_MAP_REMOVE),
              (std::vector<MapRequest>{{0, {0, 0, 0, 0, 0, 0, 0, 0}}}));

    overlay_stream_context *context = make_context();
    const int raw = show_raw();
    const int32_t raw_id = table->slots[raw - 1].entry.kernel_id;
    show_entry(OVERLAY_TYPE_TEXT, -1);
    ASSERT_EQ(overlay_get_entries(context), 1);
    overlay_entry &text = context->local_overlays[1].entry;
    text.desc.width = 16;
    text.desc.height = 16;
    ASSERT_EQ(oc_overlay_create(&text, fd), 0);
    // Saved beforehand, because destroying the context takes its copies with it and the expected
    // request is built afterwards.
    const auto text_id = static_cast<uint32_t>(text.kernel_id);
    context->local_overlays[5].entry.kernel_id = -3;  // names no kernel overlay
    camsim_log_clear();

    // The fixture's list gives up the context before it is destroyed by hand, so that no pointer
    // to freed memory stays in it.
    contexts.clear();
    overlay_stream_context_destroy(context);
    // The negative id in slot 5 goes out as 0. Passed on unchanged, it would turn into a huge
    // unsigned number.
    EXPECT_EQ(
        map_requests(CAMSIM_REQ_MAP_REMOVE),
        (std::vector<MapRequest>{{0, {static_cast<uint32_t>(raw_id), text_id, 0, 0, 0, 0, 0, 0}}}));
    // The text's overlay was the stream's own and went with the context, while the raw one belongs
    // to its creator and stays.
    EXPECT_EQ(camsim_overlay_count(), 1u);  // the raw overlay's own
    overlay_stream_context_destroy(nullptr);
}

TEST_F(EncoderTest, OverlayInfoDescribesFilledSlotsOnly) {
    overlay_stream_context *context = make_context();
    show_raw(1);
    show_entry(OVERLAY_TYPE_MODIFIABLE_TEXT, 2, -1, "Load 40%");
    ASSERT_EQ(overlay_get_entries(context), 1);

    const overlay_info text = overlay_stream_context_get_overlay_info(context->local_overlays, 0);
    EXPECT_EQ(text.type, static_cast<uint32_t>(OVERLAY_TYPE_MODIFIABLE_TEXT));
    // The info points into the local slot and copies nothing, so it describes the slot's current
    // contents and holds until the next refresh overwrites them.
    EXPECT_EQ(static_cast<void *>(text.text_desc),
              static_cast<void *>(&context->local_overlays[0].entry.desc));
    EXPECT_STREQ(text.text_desc->text, "Load 40%");
    EXPECT_EQ(overlay_stream_context_get_overlay_info(context->local_overlays, 1).type,
              static_cast<uint32_t>(OVERLAY_TYPE_RAW));

    // Four ways to ask for nothing: one past the last slot, below the first, a slot the two shown
    // entries did not reach, and no slots at all. Each gives type 0 and a null description, so a
    // caller can test the type alone.
    const struct {
        overlay_table_slot *local;
        int32_t index;
    } empty[] = {{context->local_overlays, 8},
                 {context->local_overlays, -1},
                 {context->local_overlays, 2},
                 {nullptr, 0}};
    for (const auto &c : empty) {
        const overlay_info info = overlay_stream_context_get_overlay_info(c.local, c.index);
        EXPECT_EQ(info.type, 0u) << c.index;
        EXPECT_EQ(info.text_desc, nullptr) << c.index;
    }
}

// Whatever another process left in the shared table, the copies the encoder
// works on index nothing outside their arrays and name no overlay of others.
TEST_F(EncoderTest, CopiesOfABadTableAreMadeSafe) {
    overlay_stream_context *context = make_context();
    const int raw = show_raw(1);
    const int32_t raw_id = table->slots[raw - 1].entry.kernel_id;
    const int unknown = show_entry(OVERLAY_TYPE_TEXT, 9);
    const int text = show_entry(OVERLAY_TYPE_TEXT, 8);
    const int image = show_entry(OVERLAY_TYPE_IMAGE, 7);
    edit_slot(unknown, [](overlay_table_slot &slot) {
        slot.entry.type = 7;
        // An entry of an unknown type could otherwise be dropped by the type filter. Ignoring the
        // filter gets it selected, and the check has to happen when it is copied.
        slot.entry.desc.ignore_type_filter = 1;  // selected whatever its type
    });
    edit_slot(text, [raw_id](overlay_table_slot &slot) {
        std::memset(slot.entry.payload.text.text, 'A', OVERLAY_TEXT_SIZE);
        // Ten is the first index outside the ring, and the image below gets the largest 32-bit
        // value. Both go back to 0 in the copies, so an off-by-one check would fail here.
        slot.entry.desc.position_history_index = 10;
        slot.entry.kernel_id = raw_id;  // someone else's overlay
    });
    edit_slot(image, [](overlay_table_slot &slot) {
        std::memset(slot.entry.payload.image.path, '/', OVERLAY_TEXT_SIZE);
        slot.entry.desc.position_history_index = 0xffffffffu;
    });
    ++table->table_version;

    ASSERT_EQ(overlay_get_entries(context), 1);
    // Slot 0 would have held the entry of type 7.
    EXPECT_EQ(context->overlay_handles[0], OVERLAY_ERR_BAD_HANDLE);
    // The refused entry leaves its slot empty and the others do not move up: the text stays in
    // slot 1, the image in 2 and the raw overlay in 3.
    EXPECT_EQ(local(context, 0).in_use, 0u);
    EXPECT_EQ(context->overlay_handles[1], text);
    const overlay_entry &text_copy = local(context, 1).entry;
    // A text's overlay is made by the stream, so an id found in the shared entry cannot be its
    // own. Kept, it would make the next clear destroy the raw overlay.
    EXPECT_EQ(text_copy.kernel_id, 0);
    EXPECT_EQ(text_copy.desc.position_history_index, 0u);
    // The last of the 512 bytes becomes the terminator, which leaves 511 characters of a text that
    // filled the whole array.
    EXPECT_EQ(strnlen(text_copy.payload.text.text, OVERLAY_TEXT_SIZE), 511u);
    const overlay_entry &image_copy = local(context, 2).entry;
    EXPECT_EQ(image_copy.desc.position_history_index, 0u);
    EXPECT_EQ(strnlen(image_copy.payload.image.path, OVERLAY_TEXT_SIZE), 511u);
    EXPECT_EQ(local(context, 3).entry.kernel_id, raw_id);

    // The next refresh clears: the raw overlay lives on.
    ++table->table_version;
    ASSERT_EQ(overlay_get_entries(context), 1);
    camsim_overlay_info info{};
    EXPECT_EQ(camsim_overlay_get(static_cast<uint32_t>(raw_id), &info), 0);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_DESTROY), 0u);
}

// Any process may write any slot index into any array and any kernel id
// into a raw overlay's entry, and a stream table lists the overlays of its
// stream number on every channel: the stream takes only its channel's
// overlays for every stream or for itself, never a source overlay (and the
// others, of a higher priority here, take none of its places), and names a
// raw overlay's kernel overlay only with an id the driver could have given.
TEST_F(EncoderTest, CopiesOfOverlaysThatAreNotTheStreamsAreDropped) {
    overlay_stream_context *context = make_context();
    const int raw = show_raw(9);
    const int32_t raw_id = table->slots[raw - 1].entry.kernel_id;
    const int far_id = show_raw(8);
    const int negative_id = show_raw(7);
    edit_slot(far_id, [](overlay_table_slot &slot) { slot.entry.kernel_id = 100; });
    edit_slot(negative_id, [](overlay_table_slot &slot) { slot.entry.kernel_id = -3; });
    struct Stranger {
        uint32_t channel;
        int32_t stream;
        uint32_t on_source;
        bool in_stream_table;  // else written into channel 0's array
    };
    const Stranger strangers[] = {
        {0, -1, 1, false},  // the channel's source overlay
        {1, -1, 0, false},  // every stream of channel 1
        {0, 1, 0, true},    // stream 1 of channel 0
        {1, 0, 0, true},    // stream 0 of channel 1
    };
    std::vector<int> stranger_handles;
    ASSERT_EQ(overlay_table_lock(table), 0);
    overlay_stream_table *stream_table = overlay_table_map_stream(0);
    ASSERT_NE(stream_table, MAP_FAILED);
    int next_place = 0;
    for (int copy = 0; copy < 2; ++copy) {
        for (const Stranger &s : strangers) {
            overlay_entry entry{};
            entry.type = OVERLAY_TYPE_RAW;
            entry.channel = s.channel;
            entry.stream = s.stream;
            entry.on_source = s.on_source;
            entry.visible = 1;
            entry.kernel_id = raw_id;
            entry.desc.priority = 20;
            const int handle = overlay_table_create_overlay(table, &entry);
            ASSERT_GT(handle, 0);
            stranger_handles.push_back(handle);
            const auto index = static_cast<int8_t>(handle - 1);
            if (s.in_stream_table) {
                stream_table->handles[next_place++] = index;
                stream_table->populated = 1;
            } else {
                int8_t *array = table->channel_handles[0];
                std::memmove(array + 1, array, 7);
                array[0] = index;
            }
        }
    }
    ++table->table_version;
    overlay_table_unmap_stream(stream_table);
    overlay_table_unlock(table);

    ASSERT_EQ(overlay_get_entries(context), 1);
    int kept = 0;
    for (int k = 0; k < 8; ++k) {
        const int handle = context->overlay_handles[k];
        for (const int stranger : stranger_handles) {
            EXPECT_NE(handle, stranger) << "slot " << k;
        }
        if (handle == raw || handle == far_id || handle == negative_id) {
            ++kept;
            EXPECT_EQ(local(context, k).in_use, 1u);
            EXPECT_EQ(local(context, k).entry.kernel_id, handle == raw ? raw_id : 0) << k;
        } else {
            EXPECT_EQ(local(context, k).in_use, 0u) << k;
            EXPECT_EQ(handle, OVERLAY_ERR_BAD_HANDLE) << k;
        }
    }
    EXPECT_EQ(kept, 3);
    camsim_log_clear();
    _set_visible_map(context);
    const std::vector<MapRequest> maps = map_requests(CAMSIM_REQ_MAP_ADD);
    ASSERT_EQ(maps.size(), 1u);
    std::vector<uint32_t> named;
    for (const uint32_t id : maps[0].ids) {
        if (id != 0) {
            named.push_back(id);
        }
    }
    EXPECT_EQ(named, std::vector<uint32_t>{static_cast<uint32_t>(raw_id)});
}

// A channel the main table has no arrays for, and streams of no size or
// beyond the channel's maximum: the context works and selects nothing.
TEST_F(EncoderTest, OddStreamsStillMakeWorkingContexts) {
    show_raw();
    overlay_stream_context *far_channel = make_context(1920, 1080, 16);
    ASSERT_EQ(overlay_get_entries(far_channel), 1);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(far_channel->overlay_handles[k], OVERLAY_ERR_BAD_HANDLE) << k;
    }
    EXPECT_TRUE(nothing_in_use(far_channel));
    _set_visible_map(far_channel);
    EXPECT_EQ(map_requests(CAMSIM_REQ_MAP_ADD),
              (std::vector<MapRequest>{{0, {0, 0, 0, 0, 0, 0, 0, 0}}}));

    const struct {
        uint32_t width;
        uint32_t height;
    } sizes[] = {{0, 0}, {0, 1080}, {7680, 4320}, {0xffffffffu, 0xffffffffu}};
    for (const auto &size : sizes) {
        overlay_stream_context *context = make_context(size.width, size.height);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(overlay_get_entries(context), 1) << size.width;
        EXPECT_EQ(context->overlay_handles[0], 1) << size.width;
        destroy_contexts();  // a stream has one context at a time
    }
}

// The encoder thread refreshes while a client thread of the same process
// shows and hides overlays: every refresh sees a whole selection.
TEST_F(EncoderTest, RefreshesWhileAClientChangesTheTable) {
    overlay_stream_context *context = make_context();
    const int steady = show_raw(5);
    const int toggled = show_raw(1);
    std::atomic<bool> done{false};
    std::thread client([&] {
        // Even rounds hide the overlay and odd ones show it, so the last round, 199, leaves it
        // shown.
        for (int i = 0; i < 200; ++i) {
            overlay_set_visibility(toggled, i % 2, 0);
        }
        done = true;
    });
    int refreshes = 0;
    bool whole = true;
    // The second condition covers a client that finishes before this thread gets going: the loop
    // still runs until one refresh has copied a selection.
    while (!done || refreshes == 0) {
        const int result = overlay_get_entries(context);
        if (result != 1) {
            // A result of 0 means that nothing changed since the last look and is fine, while -1
            // spoils the run. The outcome is gathered in a flag and checked after the join,
            // because a fatal assertion in the loop would leave with the thread still running,
            // which ends the program.
            whole = whole && result == 0;
            continue;
        }
        ++refreshes;
        // The steady overlay has the higher priority and must be in slot 0 in every copy. Slot 1
        // may hold the toggled one or be empty; anything else would be a half-made selection.
        whole = whole && context->overlay_handles[0] == steady &&
                (context->overlay_handles[1] == toggled ||
                 context->overlay_handles[1] == OVERLAY_ERR_BAD_HANDLE) &&
                context->local_overlays[0].entry.type == OVERLAY_TYPE_RAW;
    }
    client.join();
    EXPECT_TRUE(whole);
    // Picks up a change that came after the loop's last refresh. There may be none left, so 0 is
    // as good as 1.
    EXPECT_GE(overlay_get_entries(context), 0);
    EXPECT_EQ(context->overlay_handles[1], toggled);  // shown last (i = 199)
}
