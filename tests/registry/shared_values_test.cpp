// Values read from the shared tables are written by other processes: any
// value is bounded, nothing is read or written outside the tables.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "zanthe.h"

namespace {

using zt_registry::make_entry;
using zt_registry::places;
using zt_registry::RegistryTest;

// Output places that hold no overlay carry this code, so a rejected slot index reads back as an
// error and not as a handle.
constexpr int kBad = OVERLAY_ERR_BAD_HANDLE;
const int8_t kGarbage[] = {100, 127, -128, -2, 99};

TEST_F(RegistryTest, ForeignValuesInHandleArraysAreEmptyPlaces) {
    const int raw = create(make_entry(OVERLAY_TYPE_RAW, 0, -1, 3));
    const int text = create(make_entry(OVERLAY_TYPE_TEXT, 0, -1, 4));
    ASSERT_EQ(overlay_table_create_stream(0), 0);
    overlay_stream_table *stream = overlay_table_map_stream(0);
    ASSERT_NE(stream, MAP_FAILED);
    // Places store a slot index, one less than the handle: handle 2 is stored as 1. The two live
    // overlays sit at places 0 and 5, among foreign values.
    const int8_t wide[8] = {static_cast<int8_t>(raw - 1),  100, 127, -128, -2,
                            static_cast<int8_t>(text - 1), 99,  -100};
    std::memcpy(table->channel_handles[0], wide, 8);
    // The bytes are copied in by hand, so the mark that a show would leave has to be set by hand
    // too.
    stream->populated = 1;
    const int8_t own[8] = {-5, 120, 101, 127, -128, 100, 110, -2};
    std::memcpy(stream->handles, own, 8);

    overlay_table_slot out[8];
    int32_t handles[8];
    ASSERT_EQ(overlay_table_get_entries(table, stream, out, handles, 0, 0, OVERLAY_FILTER_TEXT), 0);
    EXPECT_EQ(std::vector<int>(handles, handles + 8),
              (std::vector<int>{text, kBad, kBad, kBad, kBad, kBad, kBad, kBad}))
        << "slot 99 is free, so it is filtered out";
    // The re-sort (the raw overlay did not pass) cleared the foreign places;
    // 99 names a real, free slot.
    for (int place = 0; place < 8; ++place) {
        const int value = table->channel_handles[0][place];
        EXPECT_TRUE(value == -1 || value == raw - 1 || value == text - 1 || value == 99) << value;
    }

    // Additions pass over foreign places and write over them.
    const int8_t seeded[8] = {-5, 120, 101, 127, -128, 100, 110, -2};
    std::memcpy(stream->handles, seeded, 8);
    const int shown = create(make_entry(OVERLAY_TYPE_TEXT, 0, 0, 1));
    overlay_entry entry, previous;
    ASSERT_EQ(overlay_table_peek(table, shown, &entry), 0);
    entry.visible = 1;
    EXPECT_EQ(overlay_table_update_overlay(table, shown, &entry, &previous, 0), 0);
    // Place 0 held -5, which counts as free, so the new overlay's index lands there.
    EXPECT_EQ(stream->handles[0], shown - 1);
    overlay_table_unmap_stream(stream);
}

TEST_F(RegistryTest, SlotIndexesPastTheTableAreRefused) {
    // All 24 places are free, so a refusal below can come from the index alone and not from a full
    // array.
    int8_t array[24];
    std::memset(array, 0xFF, sizeof array);
    for (int8_t index : kGarbage) {
        if (index == 99) {
            continue;
        }
        // The unary plus prints the int8_t as a number instead of a character.
        EXPECT_EQ(_add_handle_to_array(table, index, array, 24), OVERLAY_ERR_INVALID_ARG) << +index;
        _remove_handle_from_streams(table, index);  // must touch nothing
    }
    EXPECT_EQ(places(array, 24), std::vector<int>(24, -1));
}

TEST_F(RegistryTest, AReferenceCountThatNeverReachesZeroIsBounded) {
    ASSERT_EQ(overlay_table_create_stream(0), 0);
    ASSERT_EQ(overlay_table_create_stream(1), 0);
    const int handle = create(make_entry(OVERLAY_TYPE_RAW, 0, 0));
    overlay_entry entry, previous;
    ASSERT_EQ(overlay_table_peek(table, handle, &entry), 0);
    entry.visible = 1;
    ASSERT_EQ(overlay_table_update_overlay(table, handle, &entry, &previous, 0), 0);
    overlay_stream_table *other = overlay_table_map_stream(1);
    ASSERT_NE(other, MAP_FAILED);
    // A second listing that no show made, so the overlay now stands in two stream tables.
    other->handles[0] = static_cast<int8_t>(handle - 1);

    // Counting down from here would take over four billion removals. The hide has to stop once the
    // stream tables have been searched, with both listings gone and the count set to 0.
    slot(handle).stream_ref_count = 0xFFFFFFFF;
    entry.visible = 0;
    ASSERT_EQ(overlay_table_update_overlay(table, handle, &entry, &previous, 0), 0);
    EXPECT_EQ(slot(handle).stream_ref_count, 0u);
    overlay_stream_table *first = overlay_table_map_stream(0);
    ASSERT_NE(first, MAP_FAILED);
    EXPECT_EQ(places(first->handles), std::vector<int>(8, -1));
    EXPECT_EQ(places(other->handles), std::vector<int>(8, -1));

    // The overlay is listed nowhere now, so destruction must not wait for this count to run down.
    slot(handle).stream_ref_count = 12345;
    EXPECT_EQ(overlay_table_destroy_overlay(table, handle), 0);
    const overlay_table_slot zero{};
    EXPECT_EQ(std::memcmp(&slot(handle), &zero, sizeof zero), 0);
    overlay_table_unmap_stream(first);
    overlay_table_unmap_stream(other);
}

TEST_F(RegistryTest, AShortStreamTableIsSizedBeforeUse) {
    // A new shared memory object has zero bytes, and reading a mapped page past the end raises
    // SIGBUS, so the mapping call must give it its size first.
    const int fd = shm_open("/ovl_strm_6", O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    close(fd);
    overlay_stream_table *stream = overlay_table_map_stream(6);
    ASSERT_NE(stream, MAP_FAILED);
    EXPECT_EQ(stream->stream_version, 0u);  // readable: no fault past the object's end
    overlay_table_unmap_stream(stream);
}

}  // namespace
