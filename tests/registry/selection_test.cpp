// Selection of the overlays one stream shows.
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "zanthe.h"

namespace {

using zt_registry::make_entry;
using zt_registry::places;
using zt_registry::RegistryTest;

// Checks how the overlays listed for a channel and those listed for one stream are merged into at
// most eight output slots and handles. Making an overlay visible puts it in the channel's array or
// the stream's, depending on its stream number; a selection then walks both by priority, applies
// the type filter and copies what passes. The selection can also re-sort a channel array, so the
// order of calls within a test affects later results.
constexpr int kBad = OVERLAY_ERR_BAD_HANDLE;

class SelectionTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        ASSERT_EQ(overlay_table_create_stream(1), 0);
        stream = overlay_table_map_stream(1);
        ASSERT_NE(stream, MAP_FAILED);
        // A recognisable fill, so that bytes the selection leaves alone can be told from those it
        // clears.
        std::memset(out, 0xAB, sizeof out);
    }
    // Unmaps the stream before the base class tears down, the reverse of the order in SetUp.
    void TearDown() override {
        overlay_table_unmap_stream(stream);
        RegistryTest::TearDown();
    }
    int shown(uint32_t type, int32_t stream_number, int priority, uint32_t ignore = 0) {
        overlay_entry entry = make_entry(type, 2, stream_number, priority);
        entry.desc.ignore_type_filter = ignore;
        // Never 0 for the priorities used here, so a kernel_id of 0 in the output means an unused
        // place.
        entry.kernel_id = 40 + priority;
        const int handle = create(entry);
        // Creation alone does not list the overlay; this step does. Stream number -1 leads to the
        // channel's array, 1 to this stream's table.
        EXPECT_EQ(set_visible(handle, 1), 0);
        return handle;
    }
    std::vector<int> select(overlay_stream_table *from, uint32_t filter, int32_t channel = 2) {
        EXPECT_EQ(overlay_table_get_entries(table, from, out, handles, channel, 1, filter), 0);
        return std::vector<int>(handles, handles + 8);
    }

    overlay_stream_table *stream = nullptr;
    overlay_table_slot out[8];
    int32_t handles[8];
};

TEST_F(SelectionTest, HighestPriorityFirstStreamBeforeChannelWideAmongEquals) {
    const int a = shown(OVERLAY_TYPE_RAW, -1, 5);
    const int b = shown(OVERLAY_TYPE_TEXT, -1, 5);
    const int c = shown(OVERLAY_TYPE_IMAGE, -1, 8);
    const int d = shown(OVERLAY_TYPE_COMPOSED, 1, 5);
    const int e = shown(OVERLAY_TYPE_RAW, 1, 1, 1);
    const std::vector<int> before = places(table->channel_handles[2]);
    // Of the two overlays of priority 5, b was shown later and so stands before a.
    ASSERT_EQ(before, (std::vector<int>{c - 1, b - 1, a - 1, -1, -1, -1, -1, -1}));

    // The channel offers 8, 5, 5 and the stream 5, 1. After c, the tie at 5 goes to the stream's
    // d, then comes b; the raw a fails the filter, while e is raw too but ignores it.
    EXPECT_EQ(select(stream, OVERLAY_FILTER_IMAGES | OVERLAY_FILTER_TEXT),
              (std::vector<int>{c, d, b, e, kBad, kBad, kBad, kBad}));
    // Each selected slot is copied whole, byte for byte, from the table.
    EXPECT_EQ(std::memcmp(&out[0], &table->slots[c - 1], sizeof out[0]), 0);
    EXPECT_EQ(std::memcmp(&out[3], &table->slots[e - 1], sizeof out[3]), 0);
    for (int k = 4; k < 8; ++k) {
        EXPECT_EQ(out[k].in_use, 0u);
        EXPECT_EQ(out[k].entry.kernel_id, 0);
        EXPECT_EQ(out[k].entry.type, 0xABABABABu) << "the rest of an unused output slot stays";
    }
    // The raw overlay did not pass, so the channel's array was re-sorted.
    EXPECT_EQ(places(table->channel_handles[2]),
              (std::vector<int>{c - 1, a - 1, b - 1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(places(stream->handles), (std::vector<int>{d - 1, e - 1, -1, -1, -1, -1, -1, -1}));

    EXPECT_EQ(select(stream, OVERLAY_FILTER_RAW),
              (std::vector<int>{a, e, kBad, kBad, kBad, kBad, kBad, kBad}));
    // A null stream and one that failed to map are both accepted and mean no stream: e disappears
    // and the channel's a remains.
    EXPECT_EQ(select(nullptr, OVERLAY_FILTER_RAW),
              (std::vector<int>{a, kBad, kBad, kBad, kBad, kBad, kBad, kBad}));
    EXPECT_EQ(select(static_cast<overlay_stream_table *>(MAP_FAILED), OVERLAY_FILTER_RAW),
              (std::vector<int>{a, kBad, kBad, kBad, kBad, kBad, kBad, kBad}));
}

TEST_F(SelectionTest, OnlyAPopulatedStreamTableContributes) {
    const int wide = shown(OVERLAY_TYPE_TEXT, -1, 1);
    const int own = shown(OVERLAY_TYPE_TEXT, 1, 9);
    ASSERT_EQ(stream->populated, 1u);
    EXPECT_EQ(select(stream, 7)[0], own);
    // The flag must be exactly 1. With 0 or 2 the stream's overlay is left out, although its
    // priority 9 would put it first.
    for (uint32_t populated : {0u, 2u}) {
        stream->populated = populated;
        EXPECT_EQ(select(stream, 7),
                  (std::vector<int>{wide, kBad, kBad, kBad, kBad, kBad, kBad, kBad}))
            << "populated " << populated;
    }
}

TEST_F(SelectionTest, OnlyTheEightHighestOfBothArraysReachTheOutput) {
    for (int priority = 1; priority <= 8; ++priority) {
        shown(OVERLAY_TYPE_TEXT, -1, priority);
    }
    // With the eight channel-wide overlays this makes twelve candidates for eight places: the
    // stream's four lead, and the channel's 4, 3, 2 and 1 are cut.
    for (int priority = 10; priority <= 13; ++priority) {
        shown(OVERLAY_TYPE_TEXT, 1, priority);
    }
    select(stream, OVERLAY_FILTER_TEXT);
    std::vector<int> selected;
    for (const overlay_table_slot &slot : out) {
        selected.push_back(slot.entry.desc.priority);
    }
    EXPECT_EQ(selected, (std::vector<int>{13, 12, 11, 10, 8, 7, 6, 5}));
}

TEST_F(SelectionTest, RefusesChannelsWithoutArraysAndNullOutputs) {
    // 16 is just past the highest channel with an array, -1 is below the lowest, and 1 << 20 is
    // far outside.
    for (int32_t channel : {16, -1, 1 << 20}) {
        EXPECT_EQ(overlay_table_get_entries(table, stream, out, handles, channel, 0, 7),
                  OVERLAY_ERR_BAD_CHANNEL);
    }
    // The table and both outputs are required, in contrast to the stream, which may be null.
    // Channel 0 is valid, so the null argument alone causes the refusal.
    EXPECT_EQ(overlay_table_get_entries(nullptr, stream, out, handles, 0, 0, 7),
              OVERLAY_ERR_INVALID_ARG);
    EXPECT_EQ(overlay_table_get_entries(table, stream, nullptr, handles, 0, 0, 7),
              OVERLAY_ERR_INVALID_ARG);
    EXPECT_EQ(overlay_table_get_entries(table, stream, out, nullptr, 0, 0, 7),
              OVERLAY_ERR_INVALID_ARG);
}

}  // namespace
