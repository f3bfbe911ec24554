// The repair pass: a process that dies holding the table lock in the middle
// of its table work leaves broken arrays and counts behind; the next lock or
// try-lock repairs them before handing the lock over, and leaves alone what
// the design allows (an overlay shown or hidden in place, a refused show).
#include <fcntl.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camsim.h"
#include "table_checker.hpp"
#include "table_edits.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

using zt::LogLine;

std::vector<int> places(const int8_t *array) {
    return std::vector<int>(array, array + OVERLAY_HANDLE_ARRAY_SIZE);
}
// Parentheses give eight places of -1, the mark of an empty place; braces would give the two
// values 8 and -1. The 8 has to equal OVERLAY_HANDLE_ARRAY_SIZE for comparisons with places() to
// hold.
const std::vector<int> kEmpty(8, -1);

overlay_entry make_entry(uint32_t type, int32_t stream, int32_t priority, uint32_t on_source = 0,
                         uint32_t channel = 0) {
    return zt::make_entry(type, channel, stream, priority, on_source);
}

// Short lists are padded with -1: {3, 4, 4} becomes 3, 4, 4 and five empty places.
void set_array(int8_t *array, std::vector<int> values) {
    values.resize(OVERLAY_HANDLE_ARRAY_SIZE, -1);
    for (int i = 0; i < OVERLAY_HANDLE_ARRAY_SIZE; ++i) {
        array[i] = static_cast<int8_t>(values[i]);
    }
}

enum class Taker { kLock, kTryLock };

// Runs each test once per Taker on a fresh table with streams 1 and 2. A test builds its state
// through the parent's mappings, lets a child damage the table and die with the lock, and then
// takes over; from there on the test holds the lock and has to unlock it.
class Repair : public testing::TestWithParam<Taker> {
  protected:
    void SetUp() override {
        ASSERT_EQ(overlay_table_init(), 0);
        ASSERT_EQ(overlay_table_create_stream(1), 0);
        ASSERT_EQ(overlay_table_create_stream(2), 0);
        table = overlay_table_map();
        ASSERT_NE(table, MAP_FAILED);
        stream1 = overlay_table_map_stream(1);
        stream2 = overlay_table_map_stream(2);
        ASSERT_NE(stream1, MAP_FAILED);
        ASSERT_NE(stream2, MAP_FAILED);
        zt::log_clear();
    }
    void TearDown() override {
        overlay_table_unmap_stream(stream1);
        overlay_table_unmap_stream(stream2);
        overlay_table_unmap(table);
        overlay_table_deinit();
    }
    int create(const overlay_entry &entry) { return zt::create_overlay(table, entry); }
    // With in_place 1 the visible flag alone changes; with 0 the handle also enters or leaves its
    // array.
    int set_visible(int handle, uint32_t visible, uint32_t in_place = 0) {
        return zt::set_overlay_visible(table, handle, visible, in_place);
    }
    // A child takes the lock, does `work` and dies holding it.
    void die_holding_the_lock(const std::function<void(overlay_table *)> &work) {
        // The child is a separate process: what `work` writes to the shared tables reaches the
        // parent, while changes to captured variables do not. A failed assertion here returns from
        // this helper, not from the test.
        ASSERT_EQ(zt::run_in_child([&] {
                      overlay_table *mine = overlay_table_map();
                      if (mine == MAP_FAILED || overlay_table_lock(mine) != 0) {
                          return 1;
                      }
                      work(mine);
                      // Returning without an unlock is what leaves the dead owner behind.
                      return 0;
                  }),
                  0);
    }
    // Takes the lock over from the dead owner as the test parameter says.
    void take_over() {
        // Both calls repair first and leave the caller holding the lock; only the try-lock tells
        // of the death, through EOWNERDEAD.
        if (GetParam() == Taker::kLock) {
            EXPECT_EQ(overlay_table_lock(table), 0);
        } else {
            EXPECT_EQ(overlay_table_try_lock(table), EOWNERDEAD);
        }
    }

    overlay_table *table = static_cast<overlay_table *>(MAP_FAILED);
    overlay_stream_table *stream1 = static_cast<overlay_stream_table *>(MAP_FAILED);
    overlay_stream_table *stream2 = static_cast<overlay_stream_table *>(MAP_FAILED);
};

// Breaks arrays, counts and slots at once, lets the checker confirm the damage, and then compares
// the repaired fields one by one. It relies on a fresh table handing out handles 1 to 10 in order,
// since the arrays below name slots by number.
TEST_P(Repair, RestoresArraysAndCountsThatADeadOwnerLeftBroken) {
    // Slot indexes (handle - 1) in brackets.
    const int wide5 = create(make_entry(OVERLAY_TYPE_RAW, -1, 5));                // [0]
    const int wide9 = create(make_entry(OVERLAY_TYPE_RAW, -1, 9));                // [1]
    const int source = create(make_entry(OVERLAY_TYPE_RAW, -1, 1, 1));            // [2]
    const int s1_low = create(make_entry(OVERLAY_TYPE_TEXT, 1, 3));               // [3]
    const int s1_high = create(make_entry(OVERLAY_TYPE_TEXT, 1, 7));              // [4]
    const int s2_in_place = create(make_entry(OVERLAY_TYPE_TEXT, 2, 2));          // [5]
    const int other_channel = create(make_entry(OVERLAY_TYPE_RAW, -1, 4, 0, 1));  // [6]
    const int destroyed = create(make_entry(OVERLAY_TYPE_RAW, -1, 8, 0, 2));      // [7]
    const int s2_hidden = create(make_entry(OVERLAY_TYPE_TEXT, 2, 6));            // [8]
    const int half_created = create(make_entry(OVERLAY_TYPE_RAW, -1, 0));         // [9]
    for (const int handle : {wide5, wide9, source, s1_low, s1_high, destroyed}) {
        ASSERT_EQ(set_visible(handle, 1), 0);
    }
    ASSERT_EQ(set_visible(s1_high, 0, 1), 0) << "hidden in place: stays listed";
    ASSERT_EQ(set_visible(s2_in_place, 1, 1), 0) << "shown in place: stays unlisted";
    // Arrays run from high to low priority: slot 1 with 9 precedes slot 0 with 5.
    ASSERT_EQ(places(table->channel_handles[0]), (std::vector<int>{1, 0, -1, -1, -1, -1, -1, -1}));
    ASSERT_EQ(places(stream1->handles), (std::vector<int>{4, 3, -1, -1, -1, -1, -1, -1}));
    // Taken before the damage; the child leaves both alone, so the repair alone accounts for a
    // later step.
    const uint32_t stream1_version = stream1->stream_version;
    const uint32_t stream2_version = stream2->stream_version;

    die_holding_the_lock([&](overlay_table *t) {
        // A known start makes the repair's single step visible: 1000 becomes 1001.
        t->table_version = 1000;
        set_array(t->channel_handles[0], {0, 1, 0, -1, 6});  // order, twice, a gap, channel 1's
        set_array(t->source_handles[0], {2, 3, 120});        // a stream overlay, no slot at all
        // Destruction killed while zeroing: the slot is free, bytes remain,
        // and the channel array still lists it.
        t->slots[destroyed - 1].in_use = 0;
        t->slots[destroyed - 1].stream_ref_count = 0;
        // Creation killed between marking the slot and copying the entry.
        std::memset(&t->slots[half_created - 1].entry, 0, sizeof(overlay_entry));
        overlay_stream_table *s1 = overlay_table_map_stream(1);
        overlay_stream_table *s2 = overlay_table_map_stream(2);
        set_array(s1->handles, {3, 4, 4});  // out of order, twice
        set_array(s2->handles, {3, 8});     // stream 1's overlay; stream 2's, not yet populated
        // The right count is 1, for stream 1's own array; the stray listing in stream 2's makes
        // the checker find 2.
        t->slots[s1_low - 1].stream_ref_count = 5;
        overlay_table_unmap_stream(s1);
        overlay_table_unmap_stream(s2);
    });

    // The checker reads without the lock, which the dead child still owns: taking it would run the
    // repair first.
    std::vector<std::string> broken = reliability::check_registry(table);
    // Sorted, so the order in which the checker reports does not matter. The expected list must be
    // in byte order: a space sorts before a colon, so "ovl_strm_2 place 1" precedes "ovl_strm_2:
    // lists".
    std::sort(broken.begin(), broken.end());
    // One piece of damage can give several lines. Slot 6 at place 4 both follows a gap and belongs
    // to channel 1; slot 3 is counted in three arrays, the source array and both stream arrays.
    EXPECT_EQ(broken, (std::vector<std::string>{
                          "/dev/shm/ovl_strm_1 place 1: priority 7 after 3",
                          "/dev/shm/ovl_strm_1 place 2: lists slot 4 again",
                          "/dev/shm/ovl_strm_2 place 0: lists slot 3, which belongs elsewhere",
                          "/dev/shm/ovl_strm_2 place 1: priority 6 after 3",
                          "/dev/shm/ovl_strm_2: lists overlays with populated 0",
                          "channel_handles[0] place 1: priority 9 after 5",
                          "channel_handles[0] place 2: lists slot 0 again",
                          "channel_handles[0] place 4: follows an empty place",
                          "channel_handles[0] place 4: lists slot 6, which belongs elsewhere",
                          "channel_handles[2] place 0: lists free slot 7",
                          "slot 3: listed in 3 arrays",
                          "slot 3: stream_ref_count 5, listed in 2 stream tables",
                          "slot 7: free but not all zeros",
                          "slot 8: stream_ref_count 0, listed in 1 stream tables",
                          "slot 9: in use with type 0",
                          "source_handles[0] place 1: lists slot 3, which belongs elsewhere",
                          "source_handles[0] place 1: priority 3 after 1",
                          "source_handles[0] place 2: holds 120",
                      }))
        << "what the checker sees before the repair";
    take_over();
    EXPECT_EQ(table->table_version, 1001u);
    EXPECT_EQ(places(table->channel_handles[0]), (std::vector<int>{1, 0, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(places(table->source_handles[0]), (std::vector<int>{2, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(places(table->channel_handles[2]), kEmpty);
    EXPECT_EQ(places(stream1->handles), (std::vector<int>{4, 3, -1, -1, -1, -1, -1, -1}));
    // Slot 8 stays although its entry is hidden, since that looks the same as an overlay hidden in
    // place; slot 3 goes because it belongs to stream 1.
    EXPECT_EQ(places(stream2->handles), (std::vector<int>{8, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(stream1->stream_version, stream1_version + 1);
    EXPECT_EQ(stream2->stream_version, stream2_version + 1);
    EXPECT_EQ(stream2->populated, 1u);
    EXPECT_EQ(table->slots[s1_low - 1].stream_ref_count, 1u);
    EXPECT_EQ(table->slots[s1_high - 1].stream_ref_count, 1u);
    EXPECT_EQ(table->slots[s2_hidden - 1].stream_ref_count, 1u);
    for (const int freed : {destroyed, half_created}) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(&table->slots[freed - 1]);
        EXPECT_EQ(std::count(bytes, bytes + sizeof(overlay_table_slot), 0),
                  static_cast<long>(sizeof(overlay_table_slot)))
            << "slot " << freed - 1 << " is all zeros";
    }
    // What the design allows stays.
    EXPECT_EQ(table->slots[s1_high - 1].entry.visible, 0u);
    EXPECT_EQ(table->slots[s2_in_place - 1].entry.visible, 1u);
    EXPECT_EQ(table->slots[other_channel - 1].entry.visible, 0u);
    EXPECT_EQ(reliability::check_registry(table), std::vector<std::string>{});
    // The numbers add up from the damage: the arrays of channel 0, channel 2, source 0 and both
    // streams make 5; the reference counts of slots 3 and 8 make 2; slots 7 and 9 make 2; the
    // populated field of stream 2 makes 1.
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{
                  {LOG_WARNING,
                   "libzanthe: Table owner died while mutex locked; repaired 5 handle arrays, 2 "
                   "reference counts, 2 slots and 1 stream tables\n"}}));
    EXPECT_EQ(overlay_table_unlock(table), 0);

    // Free again for everyone, through either call.
    EXPECT_EQ(zt::run_in_child([] {
                  overlay_table *other = overlay_table_map();
                  const int tried = overlay_table_try_lock(other);
                  overlay_table_unlock(other);
                  return tried == 0 && overlay_table_lock(other) == 0 ? 0 : 1;
              }),
              0);
}

// A client killed inside its table work leaves a driver overlay that no
// entry will name: the repair destroys it with the half-written slot.
TEST_P(Repair, TheDriverOverlayOfAHalfWrittenSlotGoesWithIt) {
    ASSERT_EQ(camsim_reset(), 0);
    const int fd = oc_get_fd(0);
    ASSERT_GT(fd, 0);
    // Gives a table entry backed by an overlay in the simulated driver, whose id ends up in
    // kernel_id. EXPECT is used because ASSERT needs a function returning void.
    auto with_driver_overlay = [fd] {
        overlay_entry entry = make_entry(OVERLAY_TYPE_RAW, -1, 0);
        entry.desc.width = 16;
        entry.desc.height = 16;
        entry.desc.buffer_count = 1;
        entry.desc.format = OVERLAY_FORMAT_ARGB8888;
        entry.desc.scale = 1.0f;
        EXPECT_EQ(oc_overlay_create(&entry, fd), 0);
        return entry;
    };
    const overlay_entry destroyed = with_driver_overlay();
    const overlay_entry created = with_driver_overlay();
    const overlay_entry kept = with_driver_overlay();
    const int destroyed_handle = create(destroyed);
    const int created_handle = create(created);
    create(kept);
    const int copy_handle = create(kept);  // names the overlay of an entry in use

    die_holding_the_lock([&](overlay_table *t) {
        // Destruction killed before it zeroed the kernel id, creation
        // killed while copying the entry, and a half-destroyed copy.
        overlay_table_slot &half_destroyed = t->slots[destroyed_handle - 1];
        half_destroyed.in_use = 0;
        // Clears everything from type to the end, so the entry's one remaining value is the kernel
        // id in front. The length fits as long as type starts four bytes into overlay_entry.
        std::memset(&half_destroyed.entry.type, 0, sizeof(overlay_entry) - sizeof(int32_t));
        t->slots[created_handle - 1].in_use = 0;
        // The copy's slot is freed too, but its kernel id is still named by the first `kept`
        // entry, so the repair must look through the entries in use before it destroys an overlay.
        t->slots[copy_handle - 1].in_use = 0;
    });
    take_over();
    camsim_overlay_info info{};
    EXPECT_EQ(camsim_overlay_get(static_cast<uint32_t>(destroyed.kernel_id), &info), -1);
    EXPECT_EQ(camsim_overlay_get(static_cast<uint32_t>(created.kernel_id), &info), -1);
    EXPECT_EQ(camsim_overlay_get(static_cast<uint32_t>(kept.kernel_id), &info), 0);
    EXPECT_EQ(reliability::check_registry(table), std::vector<std::string>{});
    EXPECT_EQ(overlay_table_unlock(table), 0);
}

TEST_P(Repair, AConsistentTableIsLeftAsItIsApartFromItsVersion) {
    const int in_place = create(make_entry(OVERLAY_TYPE_TEXT, 1, 3));
    const int refused = create(make_entry(OVERLAY_TYPE_TEXT, 7, 3));  // no stream table 7
    const int hidden_in_place = create(make_entry(OVERLAY_TYPE_RAW, -1, 2));
    ASSERT_EQ(set_visible(in_place, 1, 1), 0);
    ASSERT_EQ(set_visible(refused, 1), OVERLAY_ERR_NO_STREAM);
    ASSERT_EQ(set_visible(hidden_in_place, 1), 0);
    ASSERT_EQ(set_visible(hidden_in_place, 0, 1), 0);
    // The snapshot stops at the lock, whose bytes change with its owner; a field placed after the
    // lock would go unchecked.
    std::vector<char> before(reinterpret_cast<const char *>(table),
                             reinterpret_cast<const char *>(&table->lock));
    const uint32_t version = table->table_version;

    // No work at all: the death alone makes the takeover step the version.
    die_holding_the_lock([](overlay_table *) {});
    take_over();
    EXPECT_EQ(table->table_version, version + 1);
    // Put back so that one memcmp can cover the whole range; the test holds the lock while it
    // writes.
    table->table_version = version;
    EXPECT_EQ(std::memcmp(before.data(), table, before.size()), 0) << "every other byte as it was";
    EXPECT_EQ(places(table->channel_handles[0]), (std::vector<int>{2, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(zt::log_lines(), std::vector<LogLine>{}) << "nothing repaired, nothing logged";
    EXPECT_EQ(overlay_table_unlock(table), 0);
}

// The suffix tells the two runs of a test apart in the results, one ending in Lock and one in
// TryLock.
INSTANTIATE_TEST_SUITE_P(LockAndTryLock, Repair, testing::Values(Taker::kLock, Taker::kTryLock),
                         [](const testing::TestParamInfo<Taker> &info) {
                             return info.param == Taker::kLock ? "Lock" : "TryLock";
                         });

}  // namespace
