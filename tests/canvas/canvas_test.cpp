// Composed canvases: creation, the item edits with their results, messages
// and version rules, and adds from two processes at once.
#include <sys/mman.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "table_fixture.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

using zt::LogLine;

namespace {

// Compared with zt::log_lines() where a call must leave the log empty. A refusal that returns an
// error code without a message is part of the contract tested here, so silence is asserted and not
// assumed.
const std::vector<LogLine> kNoLog;

// Compares raw bytes, so reserved fields and padding count as well. That suits entries read back
// whole from the table; an expected entry built by hand has to start from zeroed storage to match.
bool same(const overlay_entry &a, const overlay_entry &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Builds a text item from a zeroed struct with a few recognisable values, so two calls with the
// same arguments give equal bytes and can be compared with memcmp. The default font size 32 lies
// inside the accepted range 16 to 200; tests of the limits pass their own.
overlay_composed_text item(const std::string &text, int32_t font_size = 32) {
    overlay_composed_text it{};
    it.position.x = 0.25f;
    it.position.y = 0.5f;
    it.position.anchor_x = 0.5f;
    it.position.coord_type = OVERLAY_COORD_NORMALISED;
    // Copies at most one byte less than the array holds. The terminating zero is not copied but
    // left over from the zeroed struct, so a 600-character text would be cut to 511 characters and
    // still end properly.
    std::memcpy(it.text, text.data(), std::min(text.size(), sizeof it.text - 1));
    it.font_size = font_size;
    it.colors[0] = 1;
    it.colors[1] = 2;
    it.colors[2] = 6;
    it.reserved1[3] = 0x77;  // stored unchanged like every other byte
    return it;
}

// Fixture for the public canvas calls. The tests act through those calls and then look at the
// shared table with stored() and version(), so they check both what a call returns and what it
// left behind.
class Canvas : public zt::TableTest {
  protected:
    // A canvas with `count` texts "t1", "t2", ...
    int canvas_with(int count) {
        // The arguments are channel 0, stream 1, no source overlay, and the size in pixels.
        const int handle = overlay_composed_canvas_create(0, 1, false, 640, 360);
        EXPECT_GT(handle, 0);
        for (int i = 1; i <= count; ++i) {
            // Ids count from 1 and a new canvas is empty, so the returned id has to equal the loop
            // counter. EXPECT is used because the ASSERT macros return without a value and cannot
            // stand in a function that returns int.
            EXPECT_EQ(overlay_composed_add_text(handle, ptr(item("t" + std::to_string(i)))), i);
        }
        return handle;
    }
    // Lets a temporary item be passed where the API wants a pointer. The copy lives in one static
    // object, so a pointer is good until the next ptr() call, and two ptr() calls within one
    // expression would both point at the same item.
    static const overlay_composed_text *ptr(const overlay_composed_text &it) {
        static overlay_composed_text keep;
        keep = it;
        return &keep;
    }
};

TEST_F(Canvas, CreationRegistersAnEmptyHiddenCanvas) {
    // Taken before the creation, so the checks below are relative and don't depend on the version
    // the table starts with.
    const uint32_t v = version();
    const int handle = overlay_composed_canvas_create(4, 2, false, 1280, 720);
    // The first entry of a fresh table gets handle 1.
    ASSERT_EQ(handle, 1);
    EXPECT_EQ(version(), v + 1);
    // Starts from zero and sets just the fields that creation fills, so the whole-entry comparison
    // also proves that no item is marked used or visible. The buffer count 3 is not an argument;
    // creation supplies it.
    overlay_entry expected{};
    expected.type = OVERLAY_TYPE_COMPOSED;
    expected.channel = 4;
    expected.stream = 2;
    expected.desc.width = 1280;
    expected.desc.height = 720;
    expected.desc.buffer_count = 3;
    const overlay_entry entry = stored(handle);
    EXPECT_EQ(0, std::memcmp(&entry, &expected, sizeof entry));
    EXPECT_EQ(overlay_composed_get_nbr_overlays(handle), 0);
    EXPECT_EQ(zt::log_lines(), kNoLog);

    // A source canvas is refused with its own code, -3, and its own message.
    EXPECT_EQ(overlay_composed_canvas_create(0, 0, true, 64, 64), -3);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{
                  {LOG_ERR, "libzanthe: Composed source overlays are not implemented\n"}}));
    zt::log_clear();
    // Channel 16 is turned down when the entry is added to the table, which has a code of its own,
    // -4, distinct from the -3 above.
    EXPECT_EQ(overlay_composed_canvas_create(16, 0, false, 64, 64), -4);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{{LOG_ERR, "libzanthe: Failed to add overlay to table\n"}}));
    // Still one step above the start: the successful creation raised the version, the two refusals
    // did not.
    EXPECT_EQ(version(), v + 1);
}

// Fills a canvas to its capacity of 32, checks that one more add changes nothing, then frees a
// slot in the middle and checks that the next add takes that slot.
TEST_F(Canvas, ThirtyTwoTextsAndTheLowestFreeIdIsReused) {
    const int handle = canvas_with(32);
    EXPECT_EQ(overlay_composed_get_nbr_overlays(handle), 32);
    const overlay_entry full = stored(handle);
    // Slot i holds the item with id i + 1, so slot 0 must contain "t1" and slot 31 "t32".
    for (int i = 0; i < 32; ++i) {
        const overlay_composed_text expected = item("t" + std::to_string(i + 1));
        EXPECT_EQ(0, std::memcmp(&full.payload.composed.items[i], &expected, sizeof expected));
        EXPECT_EQ(full.payload.composed.item_used[i], 1);
        EXPECT_EQ(full.payload.composed.item_visible[i], 0);  // added texts start hidden
    }
    zt::log_clear();
    const uint32_t v = version();
    // A full canvas gives -1. The version and the bytes are compared afterwards, because a refused
    // add must neither signal a change to readers nor touch a stored item.
    EXPECT_EQ(overlay_composed_add_text(handle, ptr(item("t33"))), -1);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{
                  {LOG_ERR,
                   "libzanthe: Unable to add more than MAX_NBR_COMPOSED_OVERLAYS overlays\n\n"}}));
    EXPECT_EQ(version(), v);
    const overlay_entry after = stored(handle);
    EXPECT_EQ(0, std::memcmp(&after, &full, sizeof after));

    // Id 5 is slot 4. Freeing it leaves 31 items in use, and the following add has to return 5,
    // the lowest free id, with its text in items[4].
    EXPECT_EQ(overlay_composed_remove_text(handle, 5), 0);
    EXPECT_EQ(overlay_composed_get_nbr_overlays(handle), 31);
    EXPECT_EQ(overlay_composed_add_text(handle, ptr(item("again"))), 5);
    EXPECT_STREQ(stored(handle).payload.composed.items[4].text, "again");
    EXPECT_EQ(overlay_composed_get_nbr_overlays(handle), 32);
}

// Follows one item through show, update, remove and re-add. The version rises for adds and
// removes, which change the set of items in use, while visibility and update write in place and
// leave it alone.
TEST_F(Canvas, AddAndRemoveRaiseTheVersionUpdateAndVisibilityDoNot) {
    const int handle = canvas_with(2);
    // Running expectation: it stays as it is across in-place edits and is incremented in the check
    // after each add or remove.
    uint32_t v = version();

    // Visibility: in place, and allowed for an item not in use.
    EXPECT_EQ(overlay_composed_set_overlay_visibility(handle, 2, true), 0);
    // Id 9 was never added. Its visible flag in slot 8 is stored all the same, while item_used[8]
    // stays 0, so setting visibility does not bring an item into use.
    EXPECT_EQ(overlay_composed_set_overlay_visibility(handle, 9, true), 0);
    EXPECT_EQ(version(), v);
    overlay_entry entry = stored(handle);
    EXPECT_EQ(entry.payload.composed.item_visible[1], 1);
    EXPECT_EQ(entry.payload.composed.item_visible[8], 1);
    EXPECT_EQ(entry.payload.composed.item_used[8], 0);

    // Update: in place, the whole item replaced.
    const overlay_composed_text changed = item("changed", 200);
    // The new item differs in text and in font size, here 200, the largest allowed, and the
    // comparison below covers all of its bytes.
    EXPECT_EQ(overlay_composed_update_text(handle, 2, &changed), 0);
    EXPECT_EQ(version(), v);
    entry = stored(handle);
    EXPECT_EQ(0, std::memcmp(&entry.payload.composed.items[1], &changed, sizeof changed));

    // Remove keeps the item's bytes and visibility; removing again succeeds.
    EXPECT_EQ(overlay_composed_remove_text(handle, 2), 0);
    EXPECT_EQ(version(), ++v);
    // Id 2 is already free, yet the call returns 0 and raises the version once more. A caller
    // can't tell from the result whether the item was still there.
    EXPECT_EQ(overlay_composed_remove_text(handle, 2), 0);
    EXPECT_EQ(version(), ++v);
    entry = stored(handle);
    EXPECT_EQ(entry.payload.composed.item_used[1], 0);
    EXPECT_EQ(entry.payload.composed.item_visible[1], 1);
    EXPECT_EQ(0, std::memcmp(&entry.payload.composed.items[1], &changed, sizeof changed));

    // Updating an item not in use fails and stores nothing.
    EXPECT_EQ(overlay_composed_update_text(handle, 2, ptr(item("x"))), -1);
    // The log has not been cleared since the test began, so finding exactly this one line also
    // shows that the earlier visibility, update and remove calls logged nothing.
    EXPECT_EQ(
        zt::log_lines(),
        (std::vector<LogLine>{{LOG_ERR, "libzanthe: Failed to update, overlay does not exist\n"}}));
    // The entry was read after the second remove, so equality means the refused update left the
    // old bytes, the flags and everything else in place.
    EXPECT_TRUE(same(stored(handle), entry));

    // A text added where a visible one was removed is visible at once.
    EXPECT_EQ(overlay_composed_add_text(handle, ptr(item("back"))), 2);
    EXPECT_EQ(version(), ++v);
    EXPECT_EQ(stored(handle).payload.composed.item_visible[1], 1);
    EXPECT_EQ(overlay_composed_get_nbr_overlays(handle), 2);
}

// Arguments are checked before anything is stored: a bad id gives -1 without a message, a bad font
// size gives -2 with one, and an unusable text pointer or buffer gives -2 without one.
TEST_F(Canvas, BadIdsAndFontSizesAreRefusedBeforeTheTable) {
    const int handle = canvas_with(1);
    const overlay_entry before = stored(handle);
    const uint32_t v = version();
    const overlay_composed_text good = item("ok");
    // Valid ids run from 1 to 32, so 0 and 33 are the nearest values outside on either side, and
    // -1 covers negative input.
    for (const int id : {0, 33, -1}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(overlay_composed_remove_text(handle, id), -1);
        EXPECT_EQ(overlay_composed_update_text(handle, id, &good), -1);
        // The id is checked before the font size.
        EXPECT_EQ(overlay_composed_update_text(handle, id, ptr(item("big", 201))), -1);
        EXPECT_EQ(overlay_composed_set_overlay_visibility(handle, id, true), -1);
    }
    EXPECT_EQ(zt::log_lines(), kNoLog);

    // One step outside each end of the range 16 to 200.
    for (const int size : {201, 15}) {
        SCOPED_TRACE(size);
        zt::log_clear();
        const overlay_composed_text bad = item("big", size);
        EXPECT_EQ(overlay_composed_add_text(handle, &bad), -2);
        EXPECT_EQ(overlay_composed_update_text(handle, 1, &bad), -2);
        const LogLine line{LOG_ERR, "libzanthe: Invalid font size: " + std::to_string(size) + "\n"};
        // Two equal lines, one from the add and one from the update, since both report the size in
        // the same words.
        EXPECT_EQ(zt::log_lines(), (std::vector<LogLine>{line, line}));
    }
    // A text filling its 512 bytes without a zero byte would be read past its end.
    zt::log_clear();
    overlay_composed_text unbounded = item("");
    // Overwrites the terminator that item() leaves, so no zero byte remains in the array.
    std::memset(unbounded.text, 'x', sizeof unbounded.text);
    EXPECT_EQ(overlay_composed_add_text(handle, &unbounded), -2);
    EXPECT_EQ(overlay_composed_update_text(handle, 1, &unbounded), -2);
    EXPECT_EQ(overlay_composed_add_text(handle, nullptr), -2);
    EXPECT_EQ(overlay_composed_update_text(handle, 1, nullptr), -2);
    EXPECT_EQ(zt::log_lines(), kNoLog);
    // Covers all the refusals above at once: had one of them stored something, the version or the
    // bytes would differ from those taken at the start.
    EXPECT_EQ(version(), v);
    EXPECT_TRUE(same(stored(handle), before));

    // Both limits are inclusive.
    EXPECT_EQ(overlay_composed_add_text(handle, ptr(item("min", 16))), 2);
    EXPECT_EQ(overlay_composed_update_text(handle, 2, ptr(item("max", 200))), 0);
}

// Another process may leave other bits in the flag bytes: only bit 0 counts.
TEST_F(Canvas, OnlyBitZeroOfTheFlagsIsRead) {
    const int handle = canvas_with(0);
    overlay_entry entry = stored(handle);
    // By bit 0 alone, 0x02 and 0xfe mean free while 0x03 and 0x01 mean in use. So ids 1 and 3 are
    // free, ids 2 and 4 are taken, and the count must be 2. A test for non-zero would count 4.
    const uint8_t flags[] = {0x02, 0x03, 0xfe, 0x01};
    std::memcpy(entry.payload.composed.item_used, flags, sizeof flags);
    overlay_entry previous{};
    // The flags are written with the raw table call, so the test takes the table lock itself and
    // releases it before the canvas calls that follow.
    overlay_table_lock(table);
    ASSERT_EQ(overlay_table_update_overlay(table, handle, &entry, &previous, 1), 0);
    overlay_table_unlock(table);

    EXPECT_EQ(overlay_composed_get_nbr_overlays(handle), 2);
    EXPECT_EQ(overlay_composed_update_text(handle, 1, ptr(item("x"))), -1);
    // The adds fill the gaps first, ids 1 and 3, and then go on to 5, the first id after the four
    // preset flags. Two items counted before plus three added make 5.
    EXPECT_EQ(overlay_composed_add_text(handle, ptr(item("a"))), 1);
    EXPECT_EQ(overlay_composed_add_text(handle, ptr(item("b"))), 3);
    EXPECT_EQ(overlay_composed_add_text(handle, ptr(item("c"))), 5);
    EXPECT_EQ(overlay_composed_get_nbr_overlays(handle), 5);
}

// A handle is accepted by the canvas edits only if its entry is a composed one. Wrong type, free
// slot and out-of-range handle all give the same result, -6.
TEST_F(Canvas, HandlesThatHoldNoCanvas) {
    // A text overlay put straight into the table: canvas edits must not
    // overwrite its text with items.
    overlay_entry text{};
    text.type = OVERLAY_TYPE_TEXT;
    std::strcpy(text.payload.text.text, "not a canvas");
    overlay_table_lock(table);
    ASSERT_EQ(overlay_table_create_overlay(table, &text), 1);
    overlay_table_unlock(table);
    const overlay_entry before = stored(1);
    const overlay_composed_text it = item("x");
    // Expected from remove and update, which warn when they find no canvas; add and visibility
    // return the same -6 without a message.
    const LogLine peek{LOG_WARNING, "libzanthe: Unable to peek table\n"};

    for (const int handle : {1, 2, 0, 101}) {  // not a canvas, free, out of range
        SCOPED_TRACE(handle);
        zt::log_clear();
        EXPECT_EQ(overlay_composed_add_text(handle, &it), -6);
        EXPECT_EQ(overlay_composed_set_overlay_visibility(handle, 1, true), -6);
        EXPECT_EQ(zt::log_lines(), kNoLog);
        EXPECT_EQ(overlay_composed_remove_text(handle, 1), -6);
        EXPECT_EQ(overlay_composed_update_text(handle, 1, &it), -6);
        EXPECT_EQ(zt::log_lines(), (std::vector<LogLine>{peek, peek}));
        // The count has no error code for this case and reports 0, so 0 does not prove that the
        // handle names a canvas.
        EXPECT_EQ(overlay_composed_get_nbr_overlays(handle), 0);
    }
    // The edits aimed at handle 1 left the text entry as it was.
    EXPECT_TRUE(same(stored(1), before));
}

TEST_F(Canvas, WithoutTheTable) {
    const int handle = canvas_with(1);
    // The fixture's own mapping is dropped first, then the library's state, so the calls below
    // start without a table.
    unmap_table();
    ASSERT_EQ(overlay_table_deinit(), 0);
    zt::log_clear();
    const overlay_composed_text it = item("x");
    // Without a table each of the six calls returns -1, including the count, which gives 0 for a
    // handle without a canvas.
    EXPECT_EQ(overlay_composed_canvas_create(0, 0, false, 64, 64), -1);
    EXPECT_EQ(overlay_composed_add_text(handle, &it), -1);
    EXPECT_EQ(overlay_composed_update_text(handle, 1, &it), -1);
    EXPECT_EQ(overlay_composed_remove_text(handle, 1), -1);
    EXPECT_EQ(overlay_composed_set_overlay_visibility(handle, 1, false), -1);
    EXPECT_EQ(overlay_composed_get_nbr_overlays(handle), -1);
    // Six failures leave three lines, so some of the calls fail without a message. The comparison
    // fixes the number, order and priority of the lines.
    EXPECT_EQ(zt::log_lines(), (std::vector<LogLine>{
                                   {LOG_ERR, "libzanthe: Could not map table\n"},
                                   {LOG_ERR, "libzanthe: Could not map table\n"},
                                   {LOG_WARNING, "libzanthe: Unable to map table\n"},
                               }));
}

// The stream's size goes into two places in the entry, its own width and height and those of its
// desc.
TEST_F(Canvas, SizeFollowsTheStream) {
    overlay_stream_context stream{};
    stream.width = 1920;
    stream.height = 1080;
    overlay_entry entry{};
    entry.type = OVERLAY_TYPE_COMPOSED;
    entry.desc.width = 64;
    entry.desc.height = 32;
    entry.desc.buffer_count = 3;
    // Copied before the call and then changed in the four size fields, so the comparison also
    // catches a write to any other field, such as the buffer count of 3.
    overlay_entry expected = entry;
    overlay_composed_set_canvas_size(&stream, &entry);
    expected.width = expected.desc.width = 1920;
    expected.height = expected.desc.height = 1080;
    EXPECT_EQ(0, std::memcmp(&entry, &expected, sizeof entry));
    // A null on either side makes the call do nothing; the entry must still match the earlier
    // result.
    overlay_composed_set_canvas_size(nullptr, &entry);
    overlay_composed_set_canvas_size(&stream, nullptr);
    EXPECT_EQ(0, std::memcmp(&entry, &expected, sizeof entry));
}

// Two processes add 16 texts each to one canvas at the same moment: every
// add gets an id of its own, and together they fill the canvas.
TEST_F(Canvas, ConcurrentAddsFromTwoProcessesGetDifferentIds) {
    // Created before the fork, so both children work on the same handle.
    const int handle = canvas_with(0);
    int start[2];
    // Starting gate for the children. They block reading an empty pipe and are released together
    // when its last write end is closed; nothing is ever written to it.
    ASSERT_EQ(pipe(start), 0);
    struct Child {
        pid_t pid;
        int out;
    };
    std::vector<Child> children;
    // Output still buffered in stdio would be copied into each child by fork, so it is flushed
    // first.
    fflush(nullptr);
    for (int c = 0; c < 2; ++c) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child has to give up its own copy of the write end, otherwise its read would
            // wait for an end of file that it holds back itself.
            close(start[1]);
            close(out[0]);
            char go;
            if (read(start[0], &go, 1) != 0) {  // released when the parent closes it
                _exit(2);
            }
            std::string ids;
            for (int i = 0; i < 16; ++i) {
                // Process number and round make 32 different texts, from "p0.0" to "p1.15", so an
                // overwritten item can be noticed at the end.
                overlay_composed_text it = item("p" + std::to_string(c) + "." + std::to_string(i));
                // The result is sent whatever it is. A failed add would arrive as a negative
                // number and break the comparison of ids in the parent.
                ids += std::to_string(overlay_composed_add_text(handle, &it)) + " ";
            }
            // Sixteen numbers of at most two characters and a space each come to 48 bytes at most,
            // which fits into the pipe, so the child can finish before the parent reads.
            const ssize_t n = write(out[1], ids.data(), ids.size());
            // Leaves with _exit so that the child does not run the exit handlers or the rest of
            // the test program it inherited.
            _exit(n == static_cast<ssize_t>(ids.size()) ? 0 : 3);
        }
        // Without this the parent's own write end would keep the pipe open, and the read loop
        // below would never see the end of the child's output.
        close(out[1]);
        children.push_back({pid, out[0]});
    }
    close(start[0]);
    // Both children exist by now, so closing the last write end lets both start adding.
    close(start[1]);

    // A multiset, because an id handed out twice must stay visible as a duplicate and not be
    // merged.
    std::multiset<int> ids;
    for (const Child &child : children) {
        std::string text;
        char chunk[512];
        ssize_t n;
        // Reads up to end of file, which comes when the child has exited, and only then collects
        // its status.
        while ((n = read(child.out, chunk, sizeof chunk)) > 0) {
            text.append(chunk, static_cast<size_t>(n));
        }
        close(child.out);
        int status = 0;
        ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::istringstream in(text);
        int id;
        int count = 0;
        while (in >> id) {
            ids.insert(id);
            ++count;
        }
        EXPECT_EQ(count, 16);
    }
    std::multiset<int> all;
    for (int id = 1; id <= 32; ++id) {
        all.insert(id);
    }
    // Equal when each id from 1 to 32 was given exactly once over both processes: no duplicate, no
    // gap and no error code.
    EXPECT_EQ(ids, all);
    EXPECT_EQ(overlay_composed_get_nbr_overlays(handle), 32);
    // Each stored text is the one its id was given for (no add overwrote another).
    const overlay_entry entry = stored(handle);
    std::set<std::string> texts;
    for (const overlay_composed_text &it : entry.payload.composed.items) {
        texts.insert(it.text);
    }
    EXPECT_EQ(texts.size(), 32u);
}

}  // namespace
