// Handle arrays (budgeted priority insertion, removal, re-sorting), the type
// filter and the stream tables themselves.
#include <sys/mman.h>
#include <syslog.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

using zt::LogLine;
using zt_registry::make_entry;
using zt_registry::places;
using zt_registry::RegistryTest;

// Tests the functions that keep fixed arrays of eight slot indexes sorted by overlay priority,
// then the type filter and the per-stream table objects. The fixture creates overlays in a fresh
// table and starts each test with an empty array of its own, so additions, removals and sorts work
// on that array while priorities are read from the table's slots. The filter test needs no table,
// since it builds slots by hand, and the stream test creates and removes its own shared object.
class HandleArrayTest : public RegistryTest {
  protected:
    // Creates overlays with these priorities; returns their slot indexes.
    std::vector<int8_t> with_priorities(const std::vector<int> &priorities) {
        std::vector<int8_t> indexes;
        for (int priority : priorities) {
            // Handles count from 1 and slots from 0, so handle 1 becomes index 0. The arrays store
            // indexes, not handles.
            indexes.push_back(
                static_cast<int8_t>(create(make_entry(OVERLAY_TYPE_RAW, 0, -1, priority)) - 1));
        }
        return indexes;
    }
    std::vector<int> priorities(const int8_t *array) {
        std::vector<int> out;
        for (int place = 0; place < 8; ++place) {
            // A negative place must be caught before it is used as a subscript into the slots; it
            // is reported as -1, so priorities used in these tests stay positive.
            out.push_back(array[place] < 0 ? -1 : table->slots[array[place]].entry.desc.priority);
        }
        return out;
    }
    int8_t array[8];
    void SetUp() override {
        RegistryTest::SetUp();
        // Bytes of 0xFF read as int8_t are -1, the mark of an empty place. Zeros would instead
        // list slot 0 eight times.
        std::memset(array, 0xFF, sizeof array);
    }
};

TEST_F(HandleArrayTest, AdditionKeepsPriorityOrderWithTheLaterOfEqualsFirst) {
    const auto index = with_priorities({5, 1, 9, 5, 3, 7, 2, 4, 8});
    // Adds only the first eight overlays. The ninth, of priority 8, is kept back for the attempt
    // on a full array.
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(_add_handle_to_array(table, index[i], array, 8), 0);
    }
    EXPECT_EQ(priorities(array), (std::vector<int>{9, 7, 5, 5, 4, 3, 2, 1}));
    EXPECT_EQ(array[2], index[3]) << "the second overlay of priority 5 stands first";
    EXPECT_EQ(array[3], index[0]);

    const std::vector<int> full = places(array);
    // Eight raw overlays use up the budget of 8, so even priority 8, which would outrank all but
    // the 9, is refused and nothing is pushed out.
    EXPECT_EQ(_add_handle_to_array(table, index[8], array, 8), OVERLAY_ERR_NO_ROOM);
    // The repeated index is accepted although the array is full, so listing an overlay twice is
    // harmless and adds no second place.
    EXPECT_EQ(_add_handle_to_array(table, index[4], array, 8), 0) << "already listed";
    EXPECT_EQ(places(array), full);
}

TEST_F(HandleArrayTest, AdditionRefusesNegativeIndexesAndIgnoresEmptyBudgets) {
    const auto index = with_priorities({1});
    EXPECT_EQ(_add_handle_to_array(table, -1, array, 8), OVERLAY_ERR_INVALID_ARG);
    // A budget of 0 reports success yet writes nothing, as the check of the array below shows.
    // Callers cannot take a result of 0 as proof that the overlay is listed.
    EXPECT_EQ(_add_handle_to_array(table, index[0], array, 0), 0);
    EXPECT_EQ(places(array), std::vector<int>(8, -1));
    EXPECT_EQ(_add_handle_to_array(table, index[0], nullptr, 8), OVERLAY_ERR_INVALID_ARG);
}

TEST_F(HandleArrayTest, AdditionWritesOverThePlaceOfAFreedSlot) {
    const auto index = with_priorities({1, 9, 4});
    ASSERT_EQ(_add_handle_to_array(table, index[0], array, 8), 0);
    ASSERT_EQ(_add_handle_to_array(table, index[1], array, 8), 0);  // {9, 1}
    // Clears the slot directly, without the removal function, so the array keeps an index whose
    // overlay is gone. The next addition puts index[2] in that very place instead of shifting
    // index[0].
    table->slots[index[1]].in_use = 0;
    ASSERT_EQ(_add_handle_to_array(table, index[2], array, 8), 0);
    EXPECT_EQ(places(array), (std::vector<int>{index[2], index[0], -1, -1, -1, -1, -1, -1}));
}

TEST_F(HandleArrayTest, RemovalShiftsTheRestForward) {
    // Priorities fall as the indexes rise, so the filled array is simply 0 to 7 and the expected
    // values can be written as plain numbers.
    const auto index = with_priorities({8, 7, 6, 5, 4, 3, 2, 1});
    for (int8_t i : index) {
        ASSERT_EQ(_add_handle_to_array(table, i, array, 8), 0);
    }
    EXPECT_EQ(_remove_handle_from_array(table, index[2], array, 8), 0);
    EXPECT_EQ(places(array), (std::vector<int>{0, 1, 3, 4, 5, 6, 7, -1}));
    EXPECT_EQ(_remove_handle_from_array(table, index[2], array, 8), OVERLAY_ERR_BAD_HANDLE);
    // index[0] is still listed, but a budget of 0 leaves no place to search, so it counts as not
    // found.
    EXPECT_EQ(_remove_handle_from_array(table, index[0], array, 0), OVERLAY_ERR_BAD_HANDLE);
    EXPECT_EQ(_remove_handle_from_array(table, -1, array, 8), OVERLAY_ERR_BAD_HANDLE)
        << "an empty place is no overlay";
    EXPECT_EQ(places(array), (std::vector<int>{0, 1, 3, 4, 5, 6, 7, -1}));
}

TEST_F(HandleArrayTest, ResortOrdersByPriorityAndReversesRunsOfEquals) {
    const auto index = with_priorities({2, 5, 5, 9, 5});
    // Besides three overlays of equal priority, the array holds 100, a slot this test never fills,
    // and -7, a negative other than the usual -1. Sorting drops both and leaves -1 in the places
    // behind the valid indexes.
    const int8_t unsorted[8] = {index[0], index[1], index[2], index[3], index[4], 100, -7, -1};
    std::memcpy(array, unsorted, sizeof array);
    _sort_handle_array(table, array);
    EXPECT_EQ(places(array),
              (std::vector<int>{index[3], index[4], index[2], index[1], index[0], -1, -1, -1}));
    // Sorting is not idempotent when priorities tie: the 5s go from 4, 2, 1 back to 1, 2, 4, while
    // the 9 and the 2 stay at the ends.
    _sort_handle_array(table, array);
    EXPECT_EQ(places(array),
              (std::vector<int>{index[3], index[1], index[2], index[4], index[0], -1, -1, -1}))
        << "every re-sort reverses the run of 5s";
}

TEST(TypeFilter, SelectsByGroupUnlessTheOverlayIgnoresIt) {
    struct Case {
        uint32_t type, filter, ignore;
        int selected;
    };
    // The rows with ignore 1 pass even with filter 0, while ignore 2 does not count as set. Type 9
    // belongs to no group, so not even filter 7 selects it.
    const Case cases[] = {
        {1, OVERLAY_FILTER_RAW, 0, 1},
        {1, 3, 0, 0},
        {4, OVERLAY_FILTER_IMAGES, 0, 1},
        {5, OVERLAY_FILTER_IMAGES, 0, 1},
        {4, OVERLAY_FILTER_TEXT, 0, 0},
        {2, OVERLAY_FILTER_TEXT, 0, 1},
        {3, OVERLAY_FILTER_TEXT, 0, 1},
        {6, OVERLAY_FILTER_TEXT, 0, 1},
        {6, OVERLAY_FILTER_RAW, 0, 0},
        {2, 0, 1, 1},
        {1, 0, 1, 1},
        {2, 0, 2, 0},
        {9, 7, 0, 0},
    };
    for (const Case &c : cases) {
        overlay_table_slot slot{};
        slot.in_use = 1;
        slot.entry.type = c.type;
        slot.entry.desc.ignore_type_filter = c.ignore;
        EXPECT_EQ(_overlay_entry_ok(&slot, c.filter), c.selected)
            << "type " << c.type << " filter " << c.filter << " ignore " << c.ignore;
    }
    overlay_table_slot free_slot{};
    // The ignore flag does not rescue a free slot: in_use is 0 here, and that outweighs both the
    // flag and the filter.
    free_slot.entry.desc.ignore_type_filter = 1;
    EXPECT_EQ(_overlay_entry_ok(&free_slot, 7), 0);
    EXPECT_EQ(_overlay_entry_ok(nullptr, 7), 0);
}

TEST(StreamTables, CreationMappingVersionAndRemoval) {
    zt::log_clear();
    ASSERT_EQ(overlay_table_create_stream(12), 0);
    overlay_stream_table *stream = overlay_table_map_stream(12);
    ASSERT_NE(stream, MAP_FAILED);
    EXPECT_EQ(stream->populated, 0u);
    EXPECT_EQ(stream->stream_version, 0u);
    EXPECT_EQ(places(stream->handles), std::vector<int>(8, -1));
    // The number is arbitrary. It is written through the mapping and read back below by stream
    // number, which shows that both ways reach the same shared object.
    stream->stream_version = 77;
    uint32_t version = 0;
    EXPECT_EQ(overlay_table_get_stream_table_version(12, &version), 0);
    EXPECT_EQ(version, 77u);
    EXPECT_EQ(overlay_table_unmap_stream(stream), 0);
    EXPECT_TRUE(zt::log_lines().empty());

    // Creating an existing stream table fails instead of resetting it, unlike the main table,
    // which a second creation replaces.
    EXPECT_EQ(overlay_table_create_stream(12), -1);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{
                  {LOG_ERR, "libzanthe: error initialising the stream table: File exists\n\n"}}));
    EXPECT_EQ(overlay_table_remove_stream(12), 0);
    EXPECT_EQ(overlay_table_remove_stream(12), OVERLAY_ERR_NO_STREAM);
    EXPECT_EQ(overlay_table_map_stream(12), MAP_FAILED);
    EXPECT_EQ(overlay_table_get_stream_table_version(12, &version), OVERLAY_ERR_NO_STREAM);
    EXPECT_EQ(overlay_table_get_stream_table_version(12, nullptr), OVERLAY_ERR_INVALID_ARG);
    // The one line is still the failed creation's, since the log was not cleared after it. None of
    // the calls on the missing table added another.
    EXPECT_EQ(zt::log_lines().size(), 1u) << "a missing stream table is no error to log";
}

}  // namespace
