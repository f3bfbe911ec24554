// Image overlays: header checks, the picture-file wrappers, registration and
// update in the shared table, and refusal of bad paths and files.
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovl_file.hpp"
#include "table_fixture.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

using zt::as_scalable;
using zt::LogLine;
using zt::Picture;
using zt::write_picture;

namespace {

// When set, the next successful size read of a picture removes the file, so
// that its status can no longer be read afterwards.
std::atomic<bool> remove_after_size_read{false};

// When set, size reads fail as for a file cut short after it was first read.
std::atomic<bool> fail_size_reads{false};

// Run once after the next successful size read (an update reads the size
// between its two holds of the table lock).
std::function<void()> after_size_read;

// Run once after the next successful size read of a scaled picture.
std::function<void()> after_scaled_size_read;

void run_once(std::function<void()> &hook) {
    if (hook) {
        const std::function<void()> run = std::move(hook);
        hook = nullptr;
        run();
    }
}

}  // namespace

// Sits in front of libpictra's size read (the test program's symbols come
// first) and forwards to it.
extern "C" int libpictra_get_overlay_dimensions(const char *path, uint32_t *width,
                                                uint32_t *height) {
    using Real = int (*)(const char *, uint32_t *, uint32_t *);
    static const auto real = zt::real<Real>("libpictra_get_overlay_dimensions");
    if (fail_size_reads) {
        return -3;
    }
    const int result = real(path, width, height);
    if (result == 0 && remove_after_size_read.exchange(false)) {
        unlink(path);
    }
    if (result == 0) {
        run_once(after_size_read);
    }
    return result;
}

extern "C" int libpictra_get_scaled_overlay_dimensions(const char *path, uint32_t stream_width,
                                                       uint32_t stream_height, uint32_t scale_width,
                                                       uint32_t scale_height, uint32_t *width,
                                                       uint32_t *height) {
    using Real =
        int (*)(const char *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t *, uint32_t *);
    static const auto real = zt::real<Real>("libpictra_get_scaled_overlay_dimensions");
    const int result =
        real(path, stream_width, stream_height, scale_width, scale_height, width, height);
    if (result == 0) {
        run_once(after_scaled_size_read);
    }
    return result;
}

namespace {

// ---- header functions ------------------------------------------------------

std::vector<uint8_t> header(char version, uint8_t byte5 = 16, uint8_t alpha_hi = 0,
                            uint8_t alpha_lo = 0) {
    // Twelve bytes reach just as far as the alpha pair at 10 and 11. The bytes not set here stay
    // zero.
    std::vector<uint8_t> bytes(12, 0);
    bytes[0] = 'o';
    bytes[1] = 'g';
    bytes[2] = static_cast<uint8_t>(version);
    bytes[5] = byte5;
    bytes[10] = alpha_hi;
    bytes[11] = alpha_lo;
    return bytes;
}

// The three answers are independent: version and alpha are still given for a header that is not
// valid, and a valid header can have an unknown version, reported as 255.
TEST(ImageHeader, ValidityVersionAndAlpha) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool valid;
        uint8_t version;
        uint32_t alpha;
    };
    // Validity needs the lower-case letters 'o' and 'g' and 16 in byte 5. Version '1' uses both
    // alpha bytes, 0x12 << 24 | 0x34 << 8 = 0x12003400; the other versions use the first alone,
    // 0x12 << 8 = 0x1200.
    const Case cases[] = {
        {header('1', 16, 0x12, 0x34), true, '1', 0x12003400u},
        {header('2', 16, 0x12, 0x34), true, '2', 0x1200u},
        {header('4', 16, 0xff, 0xee), true, '4', 0xff00u},
        {header('3', 16, 0x12, 0x34), true, 255, 0x1200u},  // valid, unknown version
        {header('1', 15), false, '1', 0},
        {{'o', 'h', '1', 0, 0, 16, 0, 0, 0, 0, 0, 0}, false, '1', 0},
        {{'O', 'g', '0', 0, 0, 16, 0, 0, 0, 0, 0x80, 0x01}, false, 255, 0x8000u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "version byte " << int(c.bytes[2]));
        EXPECT_EQ(ovl_valid_header(c.bytes.data()), c.valid);
        EXPECT_EQ(ovl_header_version(c.bytes.data()), c.version);
        EXPECT_EQ(ovl_get_alpha(c.bytes.data()), c.alpha);
    }
}

// ---- registration ----------------------------------------------------------

class ImageOverlay : public zt::TableTest {
  protected:
    int slots_in_use() {
        int used = 0;
        overlay_table_lock(table);
        for (const overlay_table_slot &slot : table->slots) {
            used += slot.in_use != 0;
        }
        overlay_table_unlock(table);
        return used;
    }
    static overlay_image_desc describe(const std::string &path) {
        overlay_image_desc desc{};
        desc.desc.priority = 7;
        desc.desc.position.x = 64;
        desc.desc.position.y = 32;
        desc.desc.format = 3;        // forced to the picture format
        desc.desc.buffer_count = 5;  // forced to 1
        desc.desc.user_buffer = 1;   // forced to 0
        desc.desc.create_param = 9;  // forced to 0
        desc.desc.scale = 3.0f;      // forced to 1.0
        desc.desc.submit_flag = 1;   // kept
        desc.reserved[0] = 0x5a;     // kept
        desc.mtime = 42;             // replaced by the file's
        zt::set_path(desc.path, path);
        return desc;
    }
};

TEST_F(ImageOverlay, CreationStoresPictureSizeModificationTimeAndForcedFields) {
    const std::string plain = write_picture("plain.ovl", zt::pattern(6, 4), 1500000000);
    const std::string scalable =
        write_picture("scalable.ovl", as_scalable(zt::pattern(20, 10), 1920, 1080), 1600000123);
    // The image limits of the capabilities are for callers: not applied here.
    overlay_caps caps{};
    overlay_get_caps(&caps);
    ASSERT_LT(caps.max_image_width, 1921);
    const std::string wide = write_picture("wide.ovl", zt::pattern(1921, 2), 1500000001);

    struct Case {
        std::string path;
        uint32_t channel;
        int32_t stream;
        uint32_t on_source;
        uint32_t type, width, height;
        uint64_t mtime;
    };
    const Case cases[] = {
        {plain, 2, 1, 0, OVERLAY_TYPE_IMAGE, 6, 4, 1500000000},
        {scalable, 0, -1, 1, OVERLAY_TYPE_SCALABLE_IMAGE, 20, 10, 1600000123},
        {wide, 1, 0, 0, OVERLAY_TYPE_IMAGE, 1921, 2, 1500000001},
    };
    int expected_handle = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        overlay_image_desc desc = describe(c.path);
        const overlay_image_desc asked = desc;
        const uint32_t before = version();
        const int handle = overlay_image_create(&desc, c.channel, c.stream, c.on_source);
        ASSERT_EQ(handle, expected_handle++);
        EXPECT_EQ(version(), before + 1);

        const overlay_entry entry = stored(handle);
        EXPECT_EQ(entry.kernel_id, 0);
        EXPECT_EQ(entry.type, c.type);
        EXPECT_EQ(entry.channel, c.channel);
        EXPECT_EQ(entry.stream, c.stream);
        EXPECT_EQ(entry.on_source, c.on_source);
        EXPECT_EQ(entry.visible, 0u);
        EXPECT_EQ(entry.width, 0u);
        EXPECT_EQ(entry.height, 0u);
        EXPECT_EQ(entry.desc.width, c.width);
        EXPECT_EQ(entry.desc.height, c.height);
        EXPECT_EQ(entry.desc.format, uint32_t{OVERLAY_FORMAT_IMAGE});
        EXPECT_EQ(entry.desc.buffer_count, 1u);
        EXPECT_EQ(entry.desc.user_buffer, 0u);
        EXPECT_EQ(entry.desc.create_param, 0u);
        EXPECT_EQ(entry.desc.scale, 1.0f);
        EXPECT_EQ(entry.desc.priority, asked.desc.priority);
        EXPECT_EQ(entry.desc.submit_flag, asked.desc.submit_flag);
        EXPECT_EQ(
            0, std::memcmp(&entry.desc.position, &asked.desc.position, sizeof asked.desc.position));
        EXPECT_STREQ(entry.payload.image.path, c.path.c_str());
        EXPECT_EQ(entry.payload.image.reserved[0], 0x5a);
        EXPECT_EQ(entry.payload.image.mtime, c.mtime);
        // The rest of the payload stays zero.
        const std::vector<uint8_t> zeros(sizeof entry.payload - sizeof(overlay_image_part), 0);
        EXPECT_EQ(0, std::memcmp(entry.payload.bytes + sizeof(overlay_image_part), zeros.data(),
                                 zeros.size()));
        // The caller's description now is the stored one.
        EXPECT_EQ(0, std::memcmp(&desc.desc, &entry.desc, sizeof desc.desc));
        EXPECT_EQ(0, std::memcmp(desc.path, &entry.payload.image, sizeof(overlay_image_part)));
    }
    EXPECT_EQ(zt::log_lines(), std::vector<LogLine>{});
}

// Files libpictra cannot size: the creation gives libpictra's own result with
// no message, the update -1; neither touches the table or the description.
TEST_F(ImageOverlay, UnreadablePlainFilesFailWithoutTrace) {
    const std::string good = write_picture("good.ovl", zt::pattern(4, 4));
    std::string truncated = zt::ovl_bytes(zt::pattern(4, 4));
    truncated.resize(truncated.size() - 1);
    zt::write_file(zt::scratch_dir() + "/truncated.ovl", truncated);
    zt::write_file(zt::scratch_dir() + "/garbage.ovl", "this is not a picture at all");

    overlay_image_desc first = describe(good);
    const int handle = overlay_image_create(&first, 0, 0, 0);
    ASSERT_EQ(handle, 1);
    const overlay_entry before = stored(handle);

    struct Case {
        std::string name;
        int create_result;
    };
    const Case cases[] = {
        {"missing.ovl", -1},    // no such file
        {"garbage.ovl", -2},    // not an overlay image file
        {"truncated.ovl", -3},  // claims more pixels than it holds
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zt::log_clear();
        const uint32_t v = version();
        overlay_image_desc desc = describe(zt::scratch_dir() + "/" + c.name);
        const overlay_image_desc asked = desc;
        EXPECT_EQ(overlay_image_create(&desc, 0, 0, 0), c.create_result);
        EXPECT_EQ(overlay_image_update(handle, &desc), -1);
        EXPECT_EQ(zt::log_lines(), std::vector<LogLine>{});
        EXPECT_EQ(0, std::memcmp(&desc, &asked, sizeof desc));
        EXPECT_EQ(version(), v);
        EXPECT_EQ(slots_in_use(), 1);
        const overlay_entry after = stored(handle);
        EXPECT_EQ(0, std::memcmp(&after, &before, sizeof after));
    }
}

// A scalable file that cannot be sized (cut short after its kind was read):
// -1 for both calls, each failure logged twice, nothing stored.
TEST_F(ImageOverlay, UnreadableScalableFileIsLoggedTwiceAndGivesMinusOne) {
    const std::string scalable =
        write_picture("scalable.ovl", as_scalable(zt::pattern(8, 8), 640, 480));
    overlay_image_desc first = describe(write_picture("plain.ovl", zt::pattern(4, 4)));
    ASSERT_EQ(overlay_image_create(&first, 0, 0, 0), 1);
    const overlay_entry before = stored(1);
    const uint32_t v = version();
    zt::log_clear();

    overlay_image_desc desc = describe(scalable);
    const overlay_image_desc asked = desc;
    fail_size_reads = true;
    EXPECT_EQ(overlay_image_create(&desc, 0, 0, 0), -1);
    EXPECT_EQ(overlay_image_update(1, &desc), -1);
    fail_size_reads = false;
    const LogLine line{LOG_ERR, "libzanthe: Could not read from file " + scalable + "\n"};
    EXPECT_EQ(zt::log_lines(), (std::vector<LogLine>{line, line, line, line}));
    EXPECT_EQ(0, std::memcmp(&desc, &asked, sizeof desc));
    EXPECT_EQ(slots_in_use(), 1);
    EXPECT_EQ(version(), v);
    const overlay_entry after = stored(1);
    EXPECT_EQ(0, std::memcmp(&after, &before, sizeof after));
}

TEST_F(ImageOverlay, FileGoneBeforeItsStatusIsReadIsLogged) {
    const std::string path = write_picture("vanishing.ovl", zt::pattern(2, 2));
    overlay_image_desc desc = describe(path);
    remove_after_size_read = true;
    EXPECT_EQ(overlay_image_create(&desc, 0, 0, 0), -1);
    remove_after_size_read = false;
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{{LOG_ERR,
                                     "libzanthe: Error getting info from ovl file: No such file or "
                                     "directory\n"}}));
    EXPECT_EQ(slots_in_use(), 0);
}

TEST_F(ImageOverlay, UpdateFollowsTheFileKindAndTakesTheCallersFields) {
    const std::string plain = write_picture("plain.ovl", zt::pattern(6, 4), 1500000000);
    const std::string scalable =
        write_picture("scalable.ovl", as_scalable(zt::pattern(20, 10), 640, 480));

    overlay_image_desc desc = describe(plain);
    const int handle = overlay_image_create(&desc, 3, 2, 0);
    ASSERT_EQ(handle, 1);
    overlay_entry created = stored(handle);
    created.visible = 1;  // shown in place: no handle array involved
    {
        overlay_entry previous{};
        overlay_table_lock(table);
        EXPECT_EQ(overlay_table_update_overlay(table, handle, &created, &previous, 1), 0);
        overlay_table_unlock(table);
    }

    // To a scalable file: type 5 and the file's own size; mtime, format and
    // scale exactly as the caller passes them, the file's status not read again.
    overlay_image_desc change = describe(scalable);
    change.mtime = 77;
    change.desc.scale = 2.5f;
    change.desc.format = 7;
    uint32_t v = version();
    ASSERT_EQ(overlay_image_update(handle, &change), 0);
    EXPECT_EQ(version(), v + 1);
    overlay_entry entry = stored(handle);
    EXPECT_EQ(entry.type, uint32_t{OVERLAY_TYPE_SCALABLE_IMAGE});
    EXPECT_EQ(entry.desc.width, 20u);
    EXPECT_EQ(entry.desc.height, 10u);
    EXPECT_EQ(entry.payload.image.mtime, 77u);
    EXPECT_EQ(entry.desc.scale, 2.5f);
    EXPECT_EQ(entry.desc.format, 7u);
    EXPECT_EQ(entry.desc.buffer_count, 5u);
    EXPECT_STREQ(entry.payload.image.path, scalable.c_str());
    EXPECT_EQ(entry.channel, 3u);
    EXPECT_EQ(entry.stream, 2);
    EXPECT_EQ(entry.visible, created.visible);
    EXPECT_EQ(0, std::memcmp(&change.desc, &entry.desc, sizeof change.desc));

    // Back to a plain file: type 4 and its size.
    change = describe(plain);
    ASSERT_EQ(overlay_image_update(handle, &change), 0);
    entry = stored(handle);
    EXPECT_EQ(entry.type, uint32_t{OVERLAY_TYPE_IMAGE});
    EXPECT_EQ(entry.desc.width, 6u);
    EXPECT_EQ(entry.desc.height, 4u);

    EXPECT_EQ(overlay_image_update(2, &change), -6);
    EXPECT_EQ(overlay_image_update(0, &change), -6);
    EXPECT_EQ(zt::log_lines(), std::vector<LogLine>{});
}

TEST_F(ImageOverlay, ScalableUpdateOfSourcePictureIsLoggedAndChangesNothing) {
    const std::string plain = write_picture("plain.ovl", zt::pattern(6, 4));
    const std::string scalable =
        write_picture("scalable.ovl", as_scalable(zt::pattern(8, 8), 640, 480));

    overlay_image_desc desc = describe(plain);
    ASSERT_EQ(overlay_image_create(&desc, 1, -1, 1), 1);
    const overlay_entry before = stored(1);
    const uint32_t v = version();
    zt::log_clear();

    overlay_image_desc change = describe(scalable);
    const overlay_image_desc asked = change;
    EXPECT_EQ(overlay_image_update(1, &change), 0);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{{LOG_ERR,
                                     "libzanthe: Attempted update of scalable image source overlay "
                                     "(handle:1)\n"}}));
    const overlay_entry after = stored(1);
    EXPECT_EQ(0, std::memcmp(&after, &before, sizeof after));
    EXPECT_EQ(0, std::memcmp(&change, &asked, sizeof change));
    EXPECT_EQ(version(), v);
}

// The update reads the file between two holds of the lock; when the handle
// meanwhile names a source overlay, a scalable picture is refused all the same.
TEST_F(ImageOverlay, ScalableUpdateOfASlotReusedMeanwhileForASourcePictureChangesNothing) {
    const std::string plain = write_picture("plain.ovl", zt::pattern(6, 4));
    const std::string scalable =
        write_picture("scalable.ovl", as_scalable(zt::pattern(8, 8), 640, 480));
    overlay_image_desc desc = describe(plain);
    ASSERT_EQ(overlay_image_create(&desc, 1, 0, 0), 1);

    after_size_read = [&] {
        EXPECT_EQ(overlay_image_destroy(1), 0);
        overlay_image_desc source = describe(plain);
        EXPECT_EQ(overlay_image_create(&source, 1, -1, 1), 1);
    };
    zt::log_clear();
    overlay_image_desc change = describe(scalable);
    const overlay_image_desc asked = change;
    EXPECT_EQ(overlay_image_update(1, &change), 0);
    EXPECT_FALSE(after_size_read);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{{LOG_ERR,
                                     "libzanthe: Attempted update of scalable image source overlay "
                                     "(handle:1)\n"}}));
    const overlay_entry entry = stored(1);
    EXPECT_EQ(entry.type, uint32_t{OVERLAY_TYPE_IMAGE});
    EXPECT_EQ(entry.on_source, 1u);
    EXPECT_STREQ(entry.payload.image.path, plain.c_str());
    EXPECT_EQ(0, std::memcmp(&change, &asked, sizeof change));
}

// A path field filled to its 512 bytes with no zero byte, followed (in the
// reserved bytes behind it) by the rest of a real file's name: reading past
// the field would find the file.
void fill_unbounded_path(char (&path)[OVERLAY_TEXT_SIZE], uint8_t (&behind)[8],
                         const std::string &directory) {
    // The directory with its slash must be shorter than the field, or the copy below would cut it
    // and no file could be found.
    std::string text = directory + "/";
    while (text.size() < OVERLAY_TEXT_SIZE) {
        // Fills the text to exactly 512 bytes without changing the directory it names. An odd
        // remainder takes one "/" to become even, then "./" pairs do the rest: 21 bytes of
        // directory leave 491, so one "/" and 245 pairs.
        text += (OVERLAY_TEXT_SIZE - text.size()) % 2 == 0 ? "./" : "/";
    }
    std::memcpy(path, text.data(), OVERLAY_TEXT_SIZE);
    // Six bytes are the five letters and the closing zero, which fit in the eight behind the path.
    // The path field itself gets no zero byte.
    std::memcpy(behind, "a.ovl", 6);
}

TEST_F(ImageOverlay, PathWithoutEndIsRefusedBeforeAnyFileAccess) {
    write_picture("a.ovl", zt::pattern(4, 4));
    const std::string plain = write_picture("plain.ovl", zt::pattern(4, 4));
    overlay_image_desc first = describe(plain);
    ASSERT_EQ(overlay_image_create(&first, 0, 0, 0), 1);
    const overlay_entry before = stored(1);
    const uint32_t v = version();

    overlay_image_desc desc = describe(plain);
    fill_unbounded_path(desc.path, desc.reserved, zt::scratch_dir());
    const overlay_image_desc asked = desc;
    EXPECT_EQ(overlay_image_create(&desc, 0, 0, 0), -2);
    EXPECT_EQ(overlay_image_update(1, &desc), -2);
    EXPECT_EQ(0, std::memcmp(&desc, &asked, sizeof desc));
    EXPECT_EQ(slots_in_use(), 1);
    EXPECT_EQ(version(), v);
    const overlay_entry after = stored(1);
    EXPECT_EQ(0, std::memcmp(&after, &before, sizeof after));

    // The loads read the path of an entry, a copy of the shared table.
    overlay_entry entry{};
    entry.type = OVERLAY_TYPE_IMAGE;
    fill_unbounded_path(entry.payload.image.path, entry.payload.image.reserved, zt::scratch_dir());
    std::vector<uint32_t> buffer(16, 0xdeadbeef);
    EXPECT_EQ(ovl_load_image(-1, &entry, buffer.data()), -2);
    EXPECT_EQ(ovl_load_and_scale_image(-1, &entry, 1920, 1080, 0, 0, buffer.data()), -2);
    EXPECT_EQ(buffer, std::vector<uint32_t>(16, 0xdeadbeef));
    EXPECT_EQ(overlay_image_create(nullptr, 0, 0, 0), -2);
    EXPECT_EQ(overlay_image_update(1, nullptr), -2);
    EXPECT_EQ(zt::log_lines(), std::vector<LogLine>{});
}

TEST_F(ImageOverlay, CreationAndUpdateNeedTheTable) {
    const std::string plain = write_picture("plain.ovl", zt::pattern(4, 4));
    overlay_image_desc desc = describe(plain);
    ASSERT_EQ(overlay_image_create(&desc, 0, 0, 0), 1);
    unmap_table();
    ASSERT_EQ(overlay_table_deinit(), 0);
    zt::log_clear();
    desc = describe(plain);
    EXPECT_EQ(overlay_image_create(&desc, 0, 0, 0), -1);
    EXPECT_EQ(overlay_image_update(1, &desc), -1);
    EXPECT_EQ(zt::log_lines(), std::vector<LogLine>{});
}

// ---- wrappers ----------------------------------------------------------------

TEST(ImageFiles, WrappersGiveLibpictrasAnswers) {
    const std::string plain = write_picture("plain.ovl", zt::pattern(6, 4));
    const std::string scalable =
        write_picture("scalable.ovl", as_scalable(zt::pattern(20, 10), 640, 480));
    const std::string missing = zt::scratch_dir() + "/missing.ovl";
    zt::log_clear();

    EXPECT_EQ(ovl_is_scalable(plain.c_str()), 0);
    EXPECT_EQ(ovl_is_scalable(scalable.c_str()), 1);
    EXPECT_EQ(ovl_is_scalable(missing.c_str()), 0);
    EXPECT_EQ(overlay_is_scalable_image(scalable.c_str()), 1);

    uint32_t width = 0;
    uint32_t height = 0;
    EXPECT_EQ(ovl_get_dimensions(plain.c_str(), &width, &height), 0);
    EXPECT_EQ(width, 6u);
    EXPECT_EQ(height, 4u);
    EXPECT_EQ(overlay_get_scalable_image_dimension(scalable.c_str(), &width, &height), 0);
    EXPECT_EQ(width, 20u);
    EXPECT_EQ(height, 10u);
    // Twice the reference size: twice the picture.
    EXPECT_EQ(ovl_get_scaled_dimensions(scalable.c_str(), 1280, 960, 0, 0, &width, &height), 0);
    EXPECT_EQ(width, 40u);
    EXPECT_EQ(height, 20u);
    EXPECT_LT(ovl_get_dimensions(missing.c_str(), &width, &height), 0);
    EXPECT_EQ(zt::log_lines(), std::vector<LogLine>{});

    // The public query logs the failure a second time.
    EXPECT_EQ(ovl_get_scalable_dimensions(missing.c_str(), &width, &height), -1);
    const LogLine line{LOG_ERR, "libzanthe: Could not read from file " + missing + "\n"};
    EXPECT_EQ(zt::log_lines(), std::vector<LogLine>{line});
    zt::log_clear();
    EXPECT_EQ(overlay_get_scalable_image_dimension(missing.c_str(), &width, &height), -1);
    EXPECT_EQ(zt::log_lines(), (std::vector<LogLine>{line, line}));
}

TEST(ImageFiles, LoadsFillTheBufferFromTheEntrysPath) {
    const Picture picture = zt::pattern(6, 4);
    overlay_entry entry{};
    const std::string plain = write_picture("plain.ovl", picture);
    zt::set_path(entry.payload.image.path, plain);
    std::vector<uint32_t> buffer(6 * 4, 0);
    EXPECT_EQ(ovl_load_image(12345, &entry, buffer.data()), 0);  // the descriptor is not read
    EXPECT_EQ(buffer, picture.pixels);

    const std::string scalable =
        write_picture("scalable.ovl", as_scalable(zt::pattern(3, 2), 640, 480));
    zt::set_path(entry.payload.image.path, scalable);
    std::vector<uint32_t> scaled(6 * 4 + 1, 0xabcdef01u);
    EXPECT_EQ(ovl_load_and_scale_image(-1, &entry, 1280, 960, 0, 0, scaled.data()), 0);
    EXPECT_NE(scaled[0], 0xabcdef01u);
    EXPECT_EQ(scaled[6 * 4], 0xabcdef01u);  // nothing written past 6 x 4 pixels
    EXPECT_EQ(ovl_load_image(0, nullptr, buffer.data()), -2);
}

// The entry's driver buffer bounds a load: a picture that grew since its size
// was asked (the file replaced meanwhile) writes nothing.
TEST(ImageFiles, LoadsStayInsideTheEntrysDriverBuffer) {
    const Picture scalable = as_scalable(zt::pattern(3, 2), 640, 480);
    overlay_entry entry{};
    zt::set_path(entry.payload.image.path, write_picture("grown.ovl", zt::pattern(6, 4)));
    entry.desc.buffer_size = 4 * 3 * 2;  // made for a 3 x 2 picture
    std::vector<uint32_t> buffer(6 * 4, 0x5a5a5a5au);
    EXPECT_EQ(ovl_load_image(-1, &entry, buffer.data()), -4);
    EXPECT_EQ(buffer, std::vector<uint32_t>(6 * 4, 0x5a5a5a5au));

    zt::set_path(entry.payload.image.path, write_picture("grown-scalable.ovl", scalable));
    EXPECT_EQ(ovl_load_and_scale_image(-1, &entry, 1280, 960, 0, 0, buffer.data()), -4);
    EXPECT_EQ(buffer, std::vector<uint32_t>(6 * 4, 0x5a5a5a5au));

    entry.desc.buffer_size = 4 * 6 * 4;  // exactly the picture's bytes
    EXPECT_EQ(ovl_load_and_scale_image(-1, &entry, 1280, 960, 0, 0, buffer.data()), 0);
    EXPECT_NE(buffer[0], 0x5a5a5a5au);
}

// A file written over with a larger picture right after a load asked its
// size: the load fills the buffer with the picture it asked about and
// writes nothing past it.
TEST(ImageFiles, APictureGrownBetweenItsSizeAndItsLoadStaysInsideTheBuffer) {
    struct Case {
        const char *what;
        bool scalable;
        std::function<void()> *hook;
    };
    const Case cases[] = {{"plain", false, &after_size_read},
                          {"scalable", true, &after_scaled_size_read}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto kind = [&c](Picture picture) {
            return c.scalable ? as_scalable(std::move(picture), 640, 480) : picture;
        };
        const Picture small = kind(zt::pattern(3, 2));
        const Picture large = kind(zt::pattern(40, 30));
        const std::string name = std::string("growing-") + c.what + ".ovl";
        overlay_entry entry{};
        zt::set_path(entry.payload.image.path, write_picture(name, small));
        entry.desc.buffer_size = 4 * 3 * 2;
        bool grown = false;
        *c.hook = [&] {
            write_picture(name, large);
            grown = true;
        };
        constexpr uint32_t kCanary = 0x5a5a5a5au;
        std::vector<uint32_t> buffer(40 * 30, kCanary);
        const int loaded = c.scalable
                               ? ovl_load_and_scale_image(-1, &entry, 640, 480, 0, 0, buffer.data())
                               : ovl_load_image(-1, &entry, buffer.data());
        *c.hook = nullptr;
        EXPECT_TRUE(grown);
        EXPECT_EQ(loaded, 0);
        EXPECT_EQ(std::vector<uint32_t>(buffer.begin(), buffer.begin() + 6), small.pixels);
        EXPECT_EQ(std::vector<uint32_t>(buffer.begin() + 6, buffer.end()),
                  std::vector<uint32_t>(40 * 30 - 6, kCanary));
    }
}

}  // namespace
