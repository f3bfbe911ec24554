// Entry operations: handles, checks, copying out, replacement with its
// handle-array upkeep and table_version arithmetic, destruction, lookup.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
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

// What a handle array of eight places looks like when nothing is listed. A used place holds the
// slot index, which is the handle minus one, so 0 is a real entry and -1 has to mark a free place.
const std::vector<int> kEmpty(8, -1);

TEST_F(RegistryTest, HandlesRunFromOneToAHundredAndAFreedHandleIsReused) {
    const overlay_entry entry = make_entry(OVERLAY_TYPE_RAW);
    // The lowest free slot is taken each time, so on an empty table the handles come out in
    // counting order up to the last of the 100 slots.
    for (int expected = 1; expected <= 100; ++expected) {
        ASSERT_EQ(overlay_table_create_overlay(table, &entry), expected);
    }
    EXPECT_TRUE(zt::log_lines().empty());
    EXPECT_EQ(overlay_table_create_overlay(table, &entry), OVERLAY_ERR_NO_HANDLES);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{{LOG_ERR, "libzanthe: No more handles available.\n"}}));
    // One step for each successful creation; the refused one adds nothing.
    EXPECT_EQ(table->table_version, 100u);

    ASSERT_EQ(overlay_table_destroy_overlay(table, 7), 0);
    const overlay_table_slot zero{};
    EXPECT_EQ(std::memcmp(&slot(7), &zero, sizeof zero), 0) << "a destroyed slot is all zeros";
    overlay_entry out;
    EXPECT_EQ(overlay_table_peek(table, 7, &out), OVERLAY_ERR_BAD_HANDLE);
    // Slot 7 is the one free slot in a full table, so this creation succeeds only if destruction
    // really gave it back.
    EXPECT_EQ(overlay_table_create_overlay(table, &entry), 7);
}

TEST_F(RegistryTest, CreationRefusesBadTypeOrChannelBeforeTakingASlot) {
    struct Case {
        uint32_t type, channel;
        int result;
    };
    // The values sit at the edges: types 0 and 7 and channel 16 are the nearest refused ones, and
    // 0xFFFFFFFF would be -1 if it were read as signed.
    for (const Case &bad :
         {Case{0, 0, OVERLAY_ERR_INVALID_ARG}, Case{7, 0, OVERLAY_ERR_INVALID_ARG},
          Case{0xFFFFFFFF, 0, OVERLAY_ERR_INVALID_ARG},
          Case{OVERLAY_TYPE_RAW, 16, OVERLAY_ERR_BAD_CHANNEL},
          Case{OVERLAY_TYPE_COMPOSED, 0xFFFFFFFF, OVERLAY_ERR_BAD_CHANNEL}}) {
        const overlay_entry entry = make_entry(bad.type, bad.channel);
        EXPECT_EQ(overlay_table_create_overlay(table, &entry), bad.result)
            << "type " << bad.type << " channel " << bad.channel;
    }
    EXPECT_EQ(overlay_table_create_overlay(table, nullptr), OVERLAY_ERR_INVALID_ARG);
    // A refusal leaves no trace: the version has not moved, slot 1 is free and nothing was logged.
    // The good entry below therefore gets handle 1.
    EXPECT_EQ(table->table_version, 0u);
    EXPECT_EQ(slot(1).in_use, 0u);
    EXPECT_TRUE(zt::log_lines().empty());

    const overlay_entry good = make_entry(OVERLAY_TYPE_COMPOSED, 15);
    EXPECT_EQ(overlay_table_create_overlay(table, &good), 1);
}

TEST_F(RegistryTest, HandlesOutsideTheRangeAreRefused) {
    // 0 and 101 are the neighbours of the valid range 1 to 100. The negative and the very large
    // value would index far outside the slots if the range were not checked first.
    for (int handle : {0, 101, -1, 1 << 30}) {
        // Cleared in each round, so that the comparison sees just the message of this destruction.
        zt::log_clear();
        EXPECT_EQ(overlay_table_destroy_overlay(table, handle), OVERLAY_ERR_BAD_HANDLE);
        EXPECT_EQ(zt::log_lines(),
                  (std::vector<LogLine>{{LOG_ERR, "libzanthe: Not a valid handle (was " +
                                                      std::to_string(handle) + ")\n"}}));
        overlay_entry entry = make_entry(OVERLAY_TYPE_RAW), previous;
        EXPECT_EQ(overlay_table_peek(table, handle, &entry), OVERLAY_ERR_BAD_HANDLE);
        EXPECT_EQ(overlay_table_update_overlay(table, handle, &entry, &previous, 0),
                  OVERLAY_ERR_BAD_HANDLE);
        EXPECT_EQ(overlay_table_get_entry(table, handle), nullptr);
    }
    EXPECT_EQ(overlay_table_destroy_overlay(nullptr, 1), OVERLAY_ERR_INVALID_ARG);
    // In contrast to a handle out of range, a valid handle whose slot is free is no error to
    // destroy, and it does not move the version.
    EXPECT_EQ(overlay_table_destroy_overlay(table, 5), 0) << "a free slot";
    // Handle 100 leads to slot index 99. Nothing was created in this test, so the lookup checks
    // the range but not whether the slot is in use.
    EXPECT_EQ(overlay_table_get_entry(table, 100), &table->slots[99]);
    EXPECT_EQ(table->table_version, 0u);
}

TEST_F(RegistryTest, PeekCopiesTheWholeEntryAndReplacementReturnsThePrevious) {
    overlay_entry entry = make_entry(OVERLAY_TYPE_TEXT, 2, 1, 9);
    std::strcpy(entry.payload.text.text, "hello");
    // Marks the very last payload byte, so that a copy which stops at the end of the text fails
    // the comparison below.
    entry.payload.bytes[sizeof entry.payload.bytes - 1] = 0x5A;
    const int handle = create(entry);
    overlay_entry out;
    ASSERT_EQ(overlay_table_peek(table, handle, &out), 0);
    EXPECT_EQ(std::memcmp(&out, &entry, sizeof entry), 0);
    // Pins the place of the text inside the entry. The table lies in memory that several processes
    // map, so they have to agree on this offset.
    EXPECT_STREQ(reinterpret_cast<const char *>(&out) + 568, "hello");

    overlay_entry changed = entry, previous;
    changed.desc.priority = 3;
    EXPECT_EQ(overlay_table_update_overlay(table, handle, &changed, &previous, 0), 0);
    // The previous entry comes back whole, as it was before the priority changed, while the slot
    // already holds the new one.
    EXPECT_EQ(std::memcmp(&previous, &entry, sizeof entry), 0);
    EXPECT_EQ(slot(handle).entry.desc.priority, 3);
    EXPECT_EQ(overlay_table_peek(table, handle, nullptr), OVERLAY_ERR_INVALID_ARG);
    EXPECT_EQ(overlay_table_peek(nullptr, handle, &out), OVERLAY_ERR_INVALID_ARG);
}

TEST_F(RegistryTest, TableVersionMovesByExactlyTheRuledAmounts) {
    ASSERT_EQ(overlay_table_create_stream(2), 0);
    // Fill channel 5's channel-wide array, source array and stream 2 for the refusals.
    std::vector<int> wide, source, streamed;
    // Each round creates three overlays, so these take the handles 1 to 27 and the one after them
    // 28. That is why the steps below expect 29, 30 and 31 as results of creation.
    for (int i = 0; i < 9; ++i) {
        wide.push_back(create(make_entry(OVERLAY_TYPE_RAW, 5, -1)));
        source.push_back(create(make_entry(OVERLAY_TYPE_RAW, 5, -1, 0, 1)));
        streamed.push_back(create(make_entry(OVERLAY_TYPE_RAW, 6, 2)));
    }
    // Shows eight of each nine, which fills the arrays; the ninth of each kind stays hidden for
    // the steps that expect no room.
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(set_visible(wide[i], 1), 0);
        ASSERT_EQ(set_visible(source[i], 1), 0);
        ASSERT_EQ(set_visible(streamed[i], 1), 0);
    }
    const int other = create(make_entry(OVERLAY_TYPE_TEXT, 0, 3));
    // Set by the creation steps and read by later ones through the captures. The steps depend on
    // their order and cannot be moved or run singly.
    int h1 = 0, h2 = 0, h3 = 0;
    struct Step {
        const char *what;
        std::function<int()> action;
        int result;
        uint32_t raised_by;
    };
    // An ordinary replacement counts 1, even when the show it asks for is refused, because the
    // entry is stored all the same. Showing a channel-wide overlay counts 1 more, also when it is
    // already listed; hiding it does not. Source overlays add nothing when shown or hidden. An
    // in-place replacement counts 0. Destruction counts 1 for an overlay listed in a source or
    // channel-wide array, and 0 for one listed in a stream alone or nowhere.
    const std::vector<Step> steps = {
        {"creation", [&] { return h1 = create(make_entry(OVERLAY_TYPE_RAW, 0, -1)); }, 29, 1},
        {"replacement, visibility kept", [&] { return set_visible(h1, 0); }, 0, 1},
        {"show channel-wide", [&] { return set_visible(h1, 1); }, 0, 2},
        {"hide in place", [&] { return set_visible(h1, 0, 1); }, 0, 0},
        {"show again, already listed", [&] { return set_visible(h1, 1); }, 0, 2},
        {"hide channel-wide", [&] { return set_visible(h1, 0); }, 0, 1},
        {"in-place flag 2 acts as 0", [&] { return set_visible(h1, 1, 2); }, 0, 2},
        {"source overlay", [&] { return h2 = create(make_entry(OVERLAY_TYPE_RAW, 1, 4, 0, 1)); },
         30, 1},
        {"show source", [&] { return set_visible(h2, 1); }, 0, 1},
        {"hide source", [&] { return set_visible(h2, 0); }, 0, 1},
        {"show source again", [&] { return set_visible(h2, 1); }, 0, 1},
        {"stream overlay", [&] { return h3 = create(make_entry(OVERLAY_TYPE_TEXT, 0, 3)); }, 31, 1},
        {"show in a stream without table", [&] { return set_visible(h3, 1); },
         OVERLAY_ERR_NO_STREAM, 1},
        {"first show in stream 3",
         [&] {
             overlay_table_create_stream(3);
             // The refused show in the step before left visible at 1, and a show that does not
             // change visible lists nothing. The slot is reset by a direct write, which does not
             // move the version the way a replacement would.
             slot(h3).entry.visible = 0;
             return set_visible(h3, 1);
         },
         0, 2},
        {"second show in stream 3", [&] { return set_visible(other, 1); }, 0, 1},
        {"hide in stream", [&] { return set_visible(h3, 0); }, 0, 1},
        {"ninth channel-wide", [&] { return set_visible(wide[8], 1); }, OVERLAY_ERR_NO_ROOM, 1},
        {"ninth source", [&] { return set_visible(source[8], 1); }, OVERLAY_ERR_NO_ROOM, 1},
        {"ninth in stream 2", [&] { return set_visible(streamed[8], 1); }, OVERLAY_ERR_NO_ROOM, 1},
        {"destroy listed in a stream only",
         [&] { return overlay_table_destroy_overlay(table, streamed[0]); }, 0, 0},
        {"destroy listed in no array", [&] { return overlay_table_destroy_overlay(table, h3); }, 0,
         0},
        {"destroy listed source", [&] { return overlay_table_destroy_overlay(table, h2); }, 0, 1},
        {"destroy listed channel-wide", [&] { return overlay_table_destroy_overlay(table, h1); }, 0,
         1},
        {"replacement of a free slot",
         [&] {
             overlay_entry entry = make_entry(OVERLAY_TYPE_RAW), previous;
             // The step before freed this slot, so the handle is within the range but no longer in
             // use; the version must stay put.
             return overlay_table_update_overlay(table, h1, &entry, &previous, 0);
         },
         OVERLAY_ERR_BAD_HANDLE, 0},
    };
    for (const Step &step : steps) {
        // Taken before each action, so a step is judged by its own change alone. The unsigned
        // difference stays right even if the counter wraps.
        const uint32_t before = table->table_version;
        EXPECT_EQ(step.action(), step.result) << step.what;
        EXPECT_EQ(table->table_version - before, step.raised_by) << step.what;
    }
}

TEST_F(RegistryTest, ShowingAndHidingMovesTheIndexThroughExactlyOneArray) {
    ASSERT_EQ(overlay_table_create_stream(4), 0);
    // The three overlays share channel 3 and get the handles 1, 2 and 3, so their places read 0, 1
    // and 2. The first names stream 4 but is a source overlay, and that decides: it belongs in the
    // source array and not in the stream table.
    const int source = create(make_entry(OVERLAY_TYPE_RAW, 3, 4, 0, 1));
    const int wide = create(make_entry(OVERLAY_TYPE_RAW, 3, -1));
    const int streamed = create(make_entry(OVERLAY_TYPE_RAW, 3, 4));
    ASSERT_EQ(set_visible(source, 1), 0);
    ASSERT_EQ(set_visible(source, 1), 0) << "shown twice: no change of visible";
    ASSERT_EQ(set_visible(wide, 1), 0);
    ASSERT_EQ(set_visible(streamed, 1), 0);
    EXPECT_EQ(places(table->source_handles[3]), (std::vector<int>{0, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(places(table->channel_handles[3]), (std::vector<int>{1, -1, -1, -1, -1, -1, -1, -1}));
    // The mapping stays open through the hides and the destruction below, so the later checks read
    // the changes through the same pointer.
    overlay_stream_table *stream = overlay_table_map_stream(4);
    ASSERT_NE(stream, MAP_FAILED);
    EXPECT_EQ(stream->populated, 1u);
    EXPECT_EQ(stream->stream_version, 1u);
    EXPECT_EQ(places(stream->handles), (std::vector<int>{2, -1, -1, -1, -1, -1, -1, -1}));
    // The slot notes that a stream table lists it; a channel-wide overlay has no such reference.
    EXPECT_EQ(slot(streamed).stream_ref_count, 1u);
    EXPECT_EQ(slot(wide).stream_ref_count, 0u);

    ASSERT_EQ(set_visible(source, 0), 0);
    ASSERT_EQ(set_visible(wide, 0), 0);
    ASSERT_EQ(set_visible(streamed, 0), 0);
    EXPECT_EQ(places(table->source_handles[3]), kEmpty);
    EXPECT_EQ(places(table->channel_handles[3]), kEmpty);
    EXPECT_EQ(places(stream->handles), kEmpty);
    // One step for the show and one for the hide. The next show and the destruction add one each,
    // which gives the 4 checked further down.
    EXPECT_EQ(stream->stream_version, 2u);
    EXPECT_EQ(stream->populated, 1u) << "never goes back to 0";
    EXPECT_EQ(slot(streamed).stream_ref_count, 0u);

    // Destruction takes a shown stream overlay out of its stream table too.
    ASSERT_EQ(set_visible(streamed, 1), 0);
    ASSERT_EQ(overlay_table_destroy_overlay(table, streamed), 0);
    EXPECT_EQ(places(stream->handles), kEmpty);
    EXPECT_EQ(stream->stream_version, 4u);
    // Comes after the last read, since the pointer is invalid from here on.
    overlay_table_unmap_stream(stream);
    EXPECT_TRUE(zt::log_lines().empty());
}

TEST_F(RegistryTest, FailedShowsStoreTheEntryButListItNowhere) {
    // No table was made for stream 3, so the overlay has nowhere to be listed.
    const int streamed = create(make_entry(OVERLAY_TYPE_RAW, 0, 3));
    EXPECT_EQ(set_visible(streamed, 1), OVERLAY_ERR_NO_STREAM);
    // The refusal does not undo the replacement: the entry says visible, while the reference count
    // of 0 says that no stream lists it.
    EXPECT_EQ(slot(streamed).entry.visible, 1u);
    EXPECT_EQ(slot(streamed).stream_ref_count, 0u);

    // A stored channel above 15 (written by another process) is refused, and
    // hiding it touches no array outside the table.
    const int wide = create(make_entry(OVERLAY_TYPE_RAW, 0, -1));
    const int source = create(make_entry(OVERLAY_TYPE_RAW, 0, -1, 0, 1));
    for (int handle : {wide, source}) {
        overlay_entry entry, previous;
        // Starts from the stored entry, so that the channel and visible are the fields that
        // change.
        ASSERT_EQ(overlay_table_peek(table, handle, &entry), 0);
        entry.channel = 200;
        entry.visible = 1;
        EXPECT_EQ(overlay_table_update_overlay(table, handle, &entry, &previous, 0),
                  OVERLAY_ERR_BAD_CHANNEL);
        // The same entry with channel 200 but hidden must be accepted: a hide has nothing to add
        // to an array, so the bad channel is no reason to refuse it.
        entry.visible = 0;
        EXPECT_EQ(overlay_table_update_overlay(table, handle, &entry, &previous, 0), 0);
    }
    // Goes through the arrays of all 16 channels, as a wrongly reduced channel number could have
    // landed in any of them.
    for (int channel = 0; channel < 16; ++channel) {
        EXPECT_EQ(places(table->source_handles[channel]), kEmpty);
        EXPECT_EQ(places(table->channel_handles[channel]), kEmpty);
    }
}

TEST_F(RegistryTest, InPlaceReplacementLeavesArraysAndVersionAlone) {
    const int wide = create(make_entry(OVERLAY_TYPE_RAW, 2, -1));
    const uint32_t version = table->table_version;
    // The last argument 1 asks for the in-place form, which writes the entry and nothing else. An
    // ordinary show would list index 0 in channel 2 and raise the version by 2.
    EXPECT_EQ(set_visible(wide, 1, 1), 0);
    EXPECT_EQ(slot(wide).entry.visible, 1u);
    EXPECT_EQ(places(table->channel_handles[2]), kEmpty);
    EXPECT_EQ(table->table_version, version);
}

TEST_F(RegistryTest, ShowingInAStreamDropsPlacesOfFreedSlots) {
    ASSERT_EQ(overlay_table_create_stream(1), 0);
    // The handles 1 to 8 fill the eight places of stream 1.
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(set_visible(create(make_entry(OVERLAY_TYPE_RAW, 0, 1)), 1), 0);
    }
    const int ninth = create(make_entry(OVERLAY_TYPE_RAW, 0, 1));
    // Handle 1 freed without its stream table hearing of it: its place
    // would otherwise keep budget.
    slot(1).stream_ref_count = 0;
    // With the reference count at 0 the destruction has no reason to visit the stream table, so
    // the index of the freed slot stays listed there.
    ASSERT_EQ(overlay_table_destroy_overlay(table, 1), 0);
    // Succeeds only because the show first clears out places whose slot is no longer in use;
    // otherwise the array would still be full.
    EXPECT_EQ(set_visible(ninth, 1), 0);
    overlay_stream_table *stream = overlay_table_map_stream(1);
    ASSERT_NE(stream, MAP_FAILED);
    // New entries go in at the front, so the newest comes first. Index 8 is the ninth overlay, and
    // index 0, the freed handle 1, is gone.
    EXPECT_EQ(places(stream->handles), (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1}));
    overlay_table_unmap_stream(stream);
}

TEST_F(RegistryTest, LookupByKernelIdFindsTheLowestInUseSlot) {
    overlay_entry entry = make_entry(OVERLAY_TYPE_RAW);
    // Two overlays, handles 2 and 3, get this same id, so the lookup has to choose between them.
    entry.kernel_id = 12;
    create(make_entry(OVERLAY_TYPE_TEXT));
    create(entry);
    create(entry);
    EXPECT_EQ(overlay_table_find_handle_by_kernel_id(table, 12), 2);
    EXPECT_EQ(overlay_table_find_handle_by_kernel_id(table, 0), 1) << "no driver overlay";
    EXPECT_EQ(overlay_table_find_handle_by_kernel_id(table, 13), OVERLAY_ERR_BAD_HANDLE);
    // The freed slot is all zeros and so has the id 0, like the slots never used. Without a check
    // of in_use the lookup would still answer 1 here.
    ASSERT_EQ(overlay_table_destroy_overlay(table, 1), 0);
    EXPECT_EQ(overlay_table_find_handle_by_kernel_id(table, 0), OVERLAY_ERR_BAD_HANDLE)
        << "free slots are passed over";
}

// Stream tables serve clients of every user, whatever the file-creation mask
// of the process that made them; one this user cannot write is not reported
// as a missing stream.
TEST_F(RegistryTest, ClientsOfAnotherUserShowInStreamTablesMadeUnderAMask) {
    // Under this mask a file asked for with mode 0666 ends up as 0644. The table must still have
    // 0666 below, so its mode cannot rest on the creating call alone.
    const mode_t mask = umask(022);
    const int made = overlay_table_create_stream(0);
    ASSERT_EQ(overlay_table_create_stream(1), 0);
    umask(mask);
    ASSERT_EQ(made, 0);
    struct stat status {};
    ASSERT_EQ(stat("/dev/shm/ovl_strm_0", &status), 0);
    // Keeps the permission bits and drops the file type, which st_mode holds as well.
    EXPECT_EQ(status.st_mode & 07777, 0666u);
    // Stream 1 as a table of an older set-up left it.
    ASSERT_EQ(chmod("/dev/shm/ovl_strm_1", 0644), 0);
    const int in_stream_0 = create(make_entry(OVERLAY_TYPE_TEXT, 0, 0));
    const int in_stream_1 = create(make_entry(OVERLAY_TYPE_TEXT, 0, 1));

    // Exit code of the child when it could not change its user; it differs from 0, so the parent
    // can skip the test instead of passing or failing it.
    constexpr int kNoOtherUser = 77;
    std::string shown;
    // The change of user cannot be taken back once root is given up, so it happens in a child. Its
    // results and log lines travel to the parent as text.
    const int child = zt::run_in_child_output(
        [&](std::string &out) {
            // The group has to change first: after setuid the process is no longer root and may
            // not change it.
            if (geteuid() != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
                return kNoOtherUser;
            }
            zt::log_clear();
            out = std::to_string(overlay_set_visibility(in_stream_0, 1, 0)) + " " +
                  std::to_string(overlay_set_visibility(in_stream_1, 1, 0)) + "\n";
            for (const LogLine &line : zt::log_lines()) {
                out += std::to_string(line.priority) + " " + line.text;
            }
            return 0;
        },
        &shown);
    if (child == kNoOtherUser) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    ASSERT_EQ(child, 0);
    // Stream 0 is shown, while stream 1 fails with -1 and a logged reason. Mode 0644 lets the
    // other user read that table but not write to it.
    EXPECT_EQ(shown, "0 -1\n" + std::to_string(LOG_ERR) +
                         " libzanthe: Could not open the stream table of stream 1: "
                         "Permission denied\n");
    // Read back in the parent, which shows that the child changed the shared table and not a copy
    // of its own.
    overlay_stream_table *stream = overlay_table_map_stream(0);
    ASSERT_NE(stream, MAP_FAILED);
    EXPECT_EQ(places(stream->handles),
              (std::vector<int>{in_stream_0 - 1, -1, -1, -1, -1, -1, -1, -1}));
    // The child's single show is the one change this table has seen.
    EXPECT_EQ(stream->stream_version, 1u);
    overlay_table_unmap_stream(stream);
}

}  // namespace
