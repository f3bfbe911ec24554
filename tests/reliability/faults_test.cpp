// Faults that hostile input and racing processes found: unbounded strings
// in messages and names, a text update that undid another process's show
// or hide, a refused show that later reported success, a short stream
// table read as slot indexes, and a removal count above the array's size.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camsim.h"
#include "glyphcast.h"
#include "raw_overlay.hpp"
#include "table_edits.hpp"
#include "table_fixture.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

// Runs between the text update's read of the entry and its store.
std::function<void()> while_drawing;

}  // namespace

// Interposed over the renderer stand-in: the library reaches it through
// dynamic linking, so this definition comes first.
extern "C" glyphcast_shape *glyphcast_create_shape(glyphcast_context *context, char **lines,
                                                   int32_t count, int32_t font_size) {
    // The hook is moved out and cleared before it runs, so it fires for one drawing, and a drawing
    // made from inside it goes straight to the renderer. The explicit nullptr matters: a
    // moved-from std::function may still hold a target, and a test below reads its emptiness as
    // proof that a drawing took place.
    if (while_drawing) {
        auto run = std::move(while_drawing);
        while_drawing = nullptr;
        run();
    }
    using shape_fn = glyphcast_shape *(*)(glyphcast_context *, char **, int32_t, int32_t);
    // RTLD_NEXT finds the next definition after this one in the search order; a default lookup
    // could return this function and recurse.
    static const auto real = reinterpret_cast<shape_fn>(dlsym(RTLD_NEXT, "glyphcast_create_shape"));
    return real(context, lines, count, font_size);
}

namespace {

using zt::LogLine;

std::vector<int> places(const int8_t *array) {
    return std::vector<int>(array, array + OVERLAY_HANDLE_ARRAY_SIZE);
}
const std::vector<int> kEmpty(8, -1);

// The text the tests update: "Gate 1" in size 32, colour 1.
overlay_text_desc gate_text() {
    overlay_text_desc text{};
    std::strcpy(text.text, "Gate 1");
    text.font_size = 32;
    text.colors[0] = 1;
    return text;
}

// `size` bytes that end right before an inaccessible page, so that a read
// past them faults.
class GuardedBytes {
  public:
    // Maps two pages and closes the second. With 4096-byte pages and a size of 512, bytes_ starts
    // at offset 3584, byte 511 is the last readable one and byte 512 faults. The size must not
    // exceed one page, or the start would lie before the mapping.
    explicit GuardedBytes(size_t size) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        base_ = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base_ == MAP_FAILED) {
            std::abort();
        }
        mprotect(static_cast<char *>(base_) + page, page, PROT_NONE);
        bytes_ = static_cast<char *>(base_) + page - size;
        length_ = 2 * page;
    }
    // A copy would unmap the same pages a second time.
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;
    ~GuardedBytes() { munmap(base_, length_); }
    char *get() const { return bytes_; }

  private:
    void *base_;
    char *bytes_;
    size_t length_;
};

class Faults : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(camsim_reset(), 0);
        ASSERT_EQ(overlay_init(nullptr), 0);
        table = overlay_table_map();
        ASSERT_NE(table, MAP_FAILED);
        // Cleared last, so that messages from the set-up do not reach a test's checks.
        zt::log_clear();
    }
    void TearDown() override {
        // A hook that did not fire still refers to locals of its finished test, and would run in
        // the next test that draws.
        while_drawing = nullptr;
        overlay_table_unmap(table);
        overlay_deinit();
    }
    overlay_entry peek(int handle) { return zt::stored_entry(handle, table); }
    int canvas(uint32_t channel, int32_t stream) {
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and so needs a
        // void function.
        const int handle = overlay_composed_canvas_create(channel, stream, false, 64, 32);
        EXPECT_GE(handle, 1);
        return handle;
    }
    overlay_table *table = static_cast<overlay_table *>(MAP_FAILED);
};

TEST_F(Faults, ReadFailureMessagesPrintAtMost512BytesOfAnUnterminatedPath) {
    // In a child: without the bound, the message runs into the guard page.
    std::string logged;
    const int status = zt::run_in_child_output(
        [](std::string &out) {
            // The letters have no terminator and end at the closed page, so one byte read too far
            // kills the child and the status is not 0.
            GuardedBytes path(OVERLAY_TEXT_SIZE);
            std::memset(path.get(), 'a', OVERLAY_TEXT_SIZE);
            uint32_t width = 7, height = 7;
            const int public_result =
                overlay_get_scalable_image_dimension(path.get(), &width, &height);
            const int helper_result = ovl_get_scalable_dimensions(path.get(), &width, &height);
            for (const LogLine &line : zt::log_lines()) {
                out += std::to_string(line.priority) + " " + line.text;
            }
            return public_result == -1 && helper_result == -1 ? 0 : 1;
        },
        &logged);
    EXPECT_EQ(status, 0);
    const std::string line = std::to_string(LOG_ERR) + " libzanthe: Could not read from file " +
                             std::string(OVERLAY_TEXT_SIZE, 'a') + "\n";
    EXPECT_EQ(logged, line + line + line) << "two lines from the public call, one from the helper";
}

TEST_F(Faults, StreamTableNamesAreReadNoFurtherThanAShmName) {
    const int status = zt::run_in_child([] {
        // A slash and 511 letters without a terminator: longer than the 255 characters Linux
        // allows in a shared memory name, so the call can refuse before it reaches the closed
        // page.
        GuardedBytes name(OVERLAY_TEXT_SIZE);
        name.get()[0] = '/';
        std::memset(name.get() + 1, 'o', OVERLAY_TEXT_SIZE - 1);
        errno = 0;
        overlay_stream_table *mapped = _map_stream_table_by_name(name.get());
        return mapped == MAP_FAILED && errno == ENAMETOOLONG ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(Faults, RemovalNeverShiftsPastTheEightPlacesOfAnArray) {
    // Removing 3 from 0..7 moves 4 to 7 one place left and frees place 7. If a count of 9 were
    // taken as given, place 7 would receive the 20 from behind the array and the -1 would land in
    // byte 8; so counts above 8 must act as 8.
    struct Case {
        int8_t removed;
        int32_t places;
        int result;
        std::vector<int> array;
    };
    const Case cases[] = {
        {3, 9, 0, {0, 1, 2, 4, 5, 6, 7, -1}},
        {3, 200, 0, {0, 1, 2, 4, 5, 6, 7, -1}},
        {20, 9, OVERLAY_ERR_BAD_HANDLE, {0, 1, 2, 3, 4, 5, 6, 7}},  // only beyond place 7
    };
    for (const Case &c : cases) {
        int8_t bytes[16];
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<int8_t>(i);
        }
        std::memset(bytes + 8, 20, 8);  // what lies behind the array: not its places
        EXPECT_EQ(_remove_handle_from_array(table, c.removed, bytes, c.places), c.result)
            << "places " << c.places;
        EXPECT_EQ(places(bytes), c.array) << "places " << c.places;
        EXPECT_EQ(std::vector<int>(bytes + 8, bytes + 16), std::vector<int>(8, 20))
            << "places " << c.places;
    }
}

TEST_F(Faults, AShortStreamTableGrowsWithEmptyPlaces) {
    // Of the 16 bytes, the first 8 hold two numbers and the last 8 the places. Missing number
    // bytes become 0, missing place bytes 0xFF, which reads as -1. With 10 bytes found, places 0
    // and 1 keep 4 and 2 and the other six become free. Growth by zeros alone would list slot 0
    // eight times in an empty object.
    struct Case {
        std::vector<uint8_t> bytes;  // the object as found
        std::vector<uint8_t> grown;  // all 16 bytes after mapping
    };
    const std::vector<uint8_t> empty_places(8, 0xFF);
    const Case cases[] = {
        {{}, {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{1, 0, 0, 0, 9}, {1, 0, 0, 0, 9, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{1, 0, 0, 0, 9, 0, 0, 0, 4, 2},
         {1, 0, 0, 0, 9, 0, 0, 0, 4, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        const int fd = shm_open("/ovl_strm_5", O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        if (!c.bytes.empty()) {
            ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()),
                      static_cast<ssize_t>(c.bytes.size()));
        }
        close(fd);
        overlay_stream_table *stream_table = overlay_table_map_stream(5);
        ASSERT_NE(stream_table, MAP_FAILED);
        const auto *raw = reinterpret_cast<const uint8_t *>(stream_table);
        EXPECT_EQ(std::vector<uint8_t>(raw, raw + 16), c.grown) << c.bytes.size() << " bytes";
        overlay_table_unmap_stream(stream_table);
    }

    // A stream table left empty by a failed creation: the first show lists
    // the overlay alone, and the encoder selects it and nothing else.
    const int fd = shm_open("/ovl_strm_5", O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    const int other_channel = canvas(1, -1);  // slot 0, which zero places would name
    ASSERT_EQ(overlay_set_visibility(other_channel, 1, 0), 0);
    const int shown = canvas(0, 5);
    EXPECT_EQ(overlay_set_visibility(shown, 1, 0), 0);
    overlay_stream_table *stream_table = overlay_table_map_stream(5);
    ASSERT_NE(stream_table, MAP_FAILED);
    EXPECT_EQ(stream_table->populated, 1u);
    EXPECT_EQ(places(stream_table->handles), (std::vector<int>{1, -1, -1, -1, -1, -1, -1, -1}));

    std::vector<overlay_table_slot> slots(OVERLAY_HANDLE_ARRAY_SIZE);
    int32_t handles[OVERLAY_HANDLE_ARRAY_SIZE];
    ASSERT_EQ(overlay_table_lock(table), 0);
    EXPECT_EQ(overlay_table_get_entries(table, stream_table, slots.data(), handles, 0, 5, 7), 0);
    overlay_table_unlock(table);
    // Handle 2 is place value 1 plus one, and unused outputs carry an error code. Handle 1 here
    // would mean that a zero place had been read as a listing of slot 0.
    EXPECT_EQ(std::vector<int>(handles, handles + 8),
              (std::vector<int>{2, -6, -6, -6, -6, -6, -6, -6}));
    overlay_table_unmap_stream(stream_table);
}

// Another process shows or hides the overlay while an in-place text update
// draws; the store must keep what the handle arrays now say.
TEST_F(Faults, AnInPlaceTextUpdateKeepsAShowOrHideMadeWhileItDrew) {
    // For 0 the overlay starts shown and the child hides it; for 1 it starts hidden and the child
    // shows it. Storing the entry as it was read before drawing would undo the child's change in
    // both cases.
    for (const uint32_t toggled_to : {0u, 1u}) {
        SCOPED_TRACE(toggled_to != 0 ? "shown while drawing" : "hidden while drawing");
        overlay_text_desc text = gate_text();
        const int handle = overlay_text_create(&text, 0, -1, 0);
        ASSERT_GE(handle, 1);
        ASSERT_EQ(overlay_set_visibility(handle, 1 - toggled_to, 0), 0);

        // The child takes the table lock itself, so this also relies on the update drawing without
        // holding it; otherwise the child would wait for its own parent.
        while_drawing = [&] {
            // As another process would: through the public call, lock and all.
            ASSERT_EQ(
                zt::run_in_child([&] { return overlay_set_visibility(handle, toggled_to, 0); }), 0);
        };
        std::strcpy(text.text, "Gate 2");
        EXPECT_EQ(overlay_text_update(handle, &text, 1), 0);
        // The interposed renderer empties the hook before running it, so an empty hook shows that
        // the drawing happened and the race was played out.
        EXPECT_FALSE(while_drawing) << "the update drew";

        const overlay_entry stored = peek(handle);
        EXPECT_STREQ(stored.payload.text.text, "Gate 2");
        EXPECT_EQ(stored.visible, toggled_to);
        const std::vector<int> listed =
            toggled_to != 0 ? std::vector<int>{handle - 1, -1, -1, -1, -1, -1, -1, -1} : kEmpty;
        EXPECT_EQ(places(table->channel_handles[0]), listed);
        ASSERT_EQ(overlay_destroy(handle), 0);
    }
}

TEST_F(Faults, ATextUpdateNeverStoresIntoASlotGivenToAnotherOverlay) {
    overlay_text_desc text = gate_text();
    const int handle = overlay_text_create(&text, 0, -1, 0);
    ASSERT_GE(handle, 1);
    // Between the update's read and its store, the child frees the slot and fills it with a
    // canvas. The handle number stays the same, so the update cannot tell from the number and has
    // to notice that the slot now belongs to another overlay.
    while_drawing = [&] {
        ASSERT_EQ(zt::run_in_child([&] {
                      if (overlay_destroy(handle) != 0) {
                          return 1;
                      }
                      const int reused = overlay_composed_canvas_create(1, -1, false, 64, 32);
                      // Reuse of the same handle is what makes the case; results 1 and 2 tell
                      // which step failed.
                      return reused == handle && overlay_set_visibility(reused, 1, 0) == 0 ? 0 : 2;
                  }),
                  0);
    };
    std::strcpy(text.text, "Gate 2");
    EXPECT_EQ(overlay_text_update(handle, &text, 0), OVERLAY_ERR_BAD_HANDLE);
    const overlay_entry stored = peek(handle);
    EXPECT_EQ(stored.type, static_cast<uint32_t>(OVERLAY_TYPE_COMPOSED));
    EXPECT_EQ(stored.channel, 1u);
    EXPECT_EQ(places(table->channel_handles[1]),
              (std::vector<int>{handle - 1, -1, -1, -1, -1, -1, -1, -1}));
}

// The slot of a raw overlay a text update read goes, while the update draws,
// to another raw overlay of the same channel and streams, and the freed
// kernel id to someone else's driver overlay: the stored text keeps the
// kernel overlay the slot names now, never the one it read.
TEST_F(Faults, ATextUpdateNeverStoresAKernelIdTheSlotNoLongerOwns) {
    overlay_desc raw = zt::argb_overlay_desc(32, 16, 0, 0);
    const int handle = overlay_create(&raw, 0, -1, 0);
    ASSERT_GE(handle, 1);
    const int32_t read_id = peek(handle).kernel_id;
    int32_t taken_id = 0, new_id = 0;
    while_drawing = [&] {
        ASSERT_EQ(overlay_destroy(handle), 0);
        overlay_entry someone_elses = zt::make_entry(OVERLAY_TYPE_RAW);
        someone_elses.desc = zt::argb_overlay_desc(16, 16, 0, 0);
        ASSERT_EQ(oc_overlay_create(&someone_elses, oc_get_fd(0)), 0);
        taken_id = someone_elses.kernel_id;
        overlay_desc again = zt::argb_overlay_desc(32, 16, 0, 0);
        ASSERT_EQ(overlay_create(&again, 0, -1, 0), handle);
        new_id = peek(handle).kernel_id;
    };
    overlay_text_desc text = gate_text();
    EXPECT_EQ(overlay_text_update(handle, &text, 0), 0);
    ASSERT_EQ(taken_id, read_id) << "the driver hands the freed id on";
    ASSERT_NE(new_id, read_id);
    EXPECT_EQ(peek(handle).kernel_id, new_id);
}

TEST_F(Faults, ShowingAnOverlayHiddenInPlaceCountsItsOneListingOnce) {
    ASSERT_EQ(overlay_add_stream(2), 0);
    const int handle = canvas(0, 2);
    ASSERT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    ASSERT_EQ(overlay_set_visibility(handle, 0, 1), 0);  // still listed
    // The overlay's index is still in the array, so this show has to find it there. Adding it
    // again would give a second place or a count of 2 for one listing.
    EXPECT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    overlay_stream_table *stream_table = overlay_table_map_stream(2);
    ASSERT_NE(stream_table, MAP_FAILED);
    EXPECT_EQ(places(stream_table->handles),
              (std::vector<int>{handle - 1, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(table->slots[handle - 1].stream_ref_count, 1u);
    overlay_table_unmap_stream(stream_table);
}

TEST_F(Faults, ARefusedShowIsRetriedByTheNextShow) {
    // No stream table: refused with -5, stored as visible all the same.
    const int stream_overlay = canvas(0, 3);
    EXPECT_EQ(overlay_set_visibility(stream_overlay, 1, 0), OVERLAY_ERR_NO_STREAM);
    EXPECT_EQ(peek(stream_overlay).visible, 1u);
    ASSERT_EQ(overlay_add_stream(3), 0);
    EXPECT_EQ(overlay_set_visibility(stream_overlay, 1, 1), 0) << "in place: no listing";
    overlay_stream_table *stream_table = overlay_table_map_stream(3);
    ASSERT_NE(stream_table, MAP_FAILED);
    EXPECT_EQ(places(stream_table->handles), kEmpty);
    // The stored flag is already 1, so a show that merely compared old and new flags would see no
    // change and return 0 with nothing listed. It has to look for the listing itself.
    EXPECT_EQ(overlay_set_visibility(stream_overlay, 1, 0), 0);
    EXPECT_EQ(places(stream_table->handles),
              (std::vector<int>{stream_overlay - 1, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(stream_table->populated, 1u);
    EXPECT_EQ(table->slots[stream_overlay - 1].stream_ref_count, 1u);
    overlay_table_unmap_stream(stream_table);

    // No room: the ninth channel-wide overlay is refused with -9.
    std::vector<int> shown;
    for (int i = 0; i < 8; ++i) {
        shown.push_back(canvas(1, -1));
        ASSERT_EQ(overlay_set_visibility(shown.back(), 1, 0), 0);
    }
    const int ninth = canvas(1, -1);
    // The eight places of channel 1 are taken. The refusal must be repeated and not turn into
    // success because the first attempt already stored visible as 1.
    EXPECT_EQ(overlay_set_visibility(ninth, 1, 0), OVERLAY_ERR_NO_ROOM);
    EXPECT_EQ(overlay_set_visibility(ninth, 1, 0), OVERLAY_ERR_NO_ROOM) << "still no room";
    EXPECT_EQ(peek(ninth).visible, 1u);
    ASSERT_EQ(overlay_set_visibility(shown[2], 0, 0), 0);
    const uint32_t version = table->table_version;
    EXPECT_EQ(overlay_set_visibility(ninth, 1, 0), 0);
    // The newest listing stands in front. If handles run from 1 up, the stream overlay has 1,
    // shown has 2 to 9 and ninth has 10; with handle 4 hidden, the places read 9, 8, 7, 6, 5, 4,
    // 2, 1.
    EXPECT_EQ(places(table->channel_handles[1]),
              (std::vector<int>{ninth - 1, shown[7] - 1, shown[6] - 1, shown[5] - 1, shown[4] - 1,
                                shown[3] - 1, shown[1] - 1, shown[0] - 1}));
    EXPECT_EQ(table->table_version, version + 2) << "as any show in a channel-wide array";

    // Once listed, the same show changes nothing.
    EXPECT_EQ(overlay_set_visibility(ninth, 1, 0), 0);
    EXPECT_EQ(table->table_version, version + 2);
}

}  // namespace
