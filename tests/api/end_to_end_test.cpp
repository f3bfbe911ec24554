// Three processes on one simulated driver: a set-up process, a client that
// draws two raw overlays, and an encoder-like reader that finds them in the
// registry; the driver's composed frame then shows their pixels.
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "api_fixture.hpp"

namespace {

// Runs each role in its own child process, so what one role leaves for the next must survive in
// shared state or in the text it returns. The set-up child goes first, because the client and the
// reader rely on the table and on stream 0 that it makes. The client's handles pass through the
// parent to the reader, whose driver ids come back the same way and let the parent query the
// driver. Each failing step has its own nonzero result, 1 and 2 for set-up, 10 to 18 for the
// client and 20 to 24 for the reader, so a failed assertion points to the step.
constexpr uint32_t kStreamColour = 0xFF2080E0;
constexpr uint32_t kSourceColour = 0xFFE04010;
constexpr uint32_t kFrameWidth = 320, kFrameHeight = 240;

// Top-left corner and size in pixels. The values are unsigned and the test reads the pixel at x -
// 1, so x must be at least 1.
struct Placement {
    uint32_t x, y, width, height;
};
// The two rectangles must not overlap and must leave a one-pixel margin inside the frame: the
// stream overlay covers x 40 to 71 and y 20 to 35, the source overlay x 200 to 215 and y 100 to
// 123.
constexpr Placement kStreamPlace{40, 20, 32, 16};
constexpr Placement kSourcePlace{200, 100, 16, 24};

// Fills the whole buffer of `handle`, row by row with the driver's pitch.
bool fill_rows(int handle, void *pixels, uint32_t argb) {
    overlay_drm_info info;
    // The pitch is in bytes and a pixel takes four, so a 32-pixel row needs at least 128; with a
    // smaller pitch each row would run into the next.
    if (overlay_get_drm_info(handle, &info) != 0 || info.pitch < info.width * 4) {
        return false;
    }
    for (uint32_t row = 0; row < info.height; ++row) {
        // The offset is added to a byte pointer before the cast to words, because row * pitch
        // counts bytes. Padding after the last pixel of a row is left untouched.
        auto *words =
            reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(pixels) + row * info.pitch);
        for (uint32_t column = 0; column < info.width; ++column) {
            words[column] = argb;
        }
    }
    return true;
}

// Fields not set here stay zero, among them buffer_size, which the client reads from the same
// descriptor once overlay_create has returned.
overlay_desc placed(const Placement &place) {
    overlay_desc desc{};
    desc.width = place.width;
    desc.height = place.height;
    desc.buffer_count = 2;
    desc.format = OVERLAY_FORMAT_ARGB8888;
    desc.scale = 1.0f;
    desc.position.x = static_cast<float>(place.x);
    desc.position.y = static_cast<float>(place.y);
    return desc;
}

// The client: a stream overlay drawn through the device descriptor, a source
// overlay drawn through the exported descriptor; both shown.
int client(std::string &out) {
    overlay_desc stream_desc = placed(kStreamPlace);
    const int stream_handle = overlay_create(&stream_desc, 0, 0, 0);
    overlay_desc source_desc = placed(kSourcePlace);
    // Stream -1 with the last argument 1 ties this overlay to the channel's source instead of a
    // stream; the reader checks for that as on_source.
    const int source_handle = overlay_create(&source_desc, 0, -1, 1);
    if (stream_handle <= 0 || source_handle <= 0) {
        return 10;
    }

    uint32_t buffer = 0;
    if (overlay_get_buffer_handle(stream_handle, &buffer, 0, nullptr) != 0) {
        return 11;
    }
    // Without an export, the value in buffer does two jobs: it is the mapping offset on the
    // channel's device descriptor here, and the handle passed to the submission below.
    void *pixels = mmap(nullptr, stream_desc.buffer_size, PROT_READ | PROT_WRITE, MAP_SHARED,
                        overlay_get_channel_fd(0), buffer);
    // The order of the two tests matters: a failed mapping stops the expression before fill_rows
    // can write through it.
    if (pixels == MAP_FAILED || !fill_rows(stream_handle, pixels, kStreamColour)) {
        return 12;
    }
    munmap(pixels, stream_desc.buffer_size);
    if (overlay_submit_buffer(stream_handle, buffer, 0, 0) != 0) {
        return 13;
    }

    uint32_t exported = 0;
    if (overlay_get_buffer_handle(source_handle, &buffer, 1, &exported) != 0) {
        return 14;
    }
    // An exported descriptor stands for the one buffer, so the mapping starts at offset 0; buffer
    // is still needed, but only for the submission.
    pixels = mmap(nullptr, source_desc.buffer_size, PROT_READ | PROT_WRITE, MAP_SHARED,
                  static_cast<int>(exported), 0);
    if (pixels == MAP_FAILED || !fill_rows(source_handle, pixels, kSourceColour)) {
        return 15;
    }
    munmap(pixels, source_desc.buffer_size);
    // The last argument is 1 because this buffer was obtained with export; the stream buffer above
    // passes 0 in both calls.
    if (overlay_submit_buffer(source_handle, buffer, 0, 1) != 0) {
        return 16;
    }

    if (overlay_set_visibility(stream_handle, 1, 0) != 0 ||
        overlay_set_visibility(source_handle, 1, 0) != 0) {
        return 17;
    }
    if (!zt::log_lines().empty()) {
        return 18;
    }
    // The parent parses this with "%d %d", so the order and the single space are part of the
    // contract.
    out = std::to_string(stream_handle) + " " + std::to_string(source_handle);
    return 0;
}

// The reader: finds both overlays where the encoder side looks for them and,
// as the encoder would, puts the stream overlay on stream 0's visible map.
int reader(int stream_handle, int source_handle, std::string &out) {
    overlay_table *table = overlay_table_map();
    overlay_stream_table *stream = overlay_table_map_stream(0);
    if (table == MAP_FAILED || stream == MAP_FAILED || overlay_table_lock(table) != 0) {
        return 20;
    }
    // Entries are copied and the lists compared while the lock is held, but the verdicts wait
    // until the lock and both mappings are released, so the later returns need no clean-up.
    overlay_entry stream_entry, source_entry;
    const bool peeked = overlay_table_peek(table, stream_handle, &stream_entry) == 0 &&
                        overlay_table_peek(table, source_handle, &source_entry) == 0;
    // The lists store handle - 1 and mark a free place with -1, so handle 1 appears as 0. The last
    // condition also requires that neither overlay shows up in the channel's plain list.
    const bool listed = stream->populated == 1 && stream->handles[0] == stream_handle - 1 &&
                        stream->handles[1] == -1 &&
                        table->source_handles[0][0] == source_handle - 1 &&
                        table->source_handles[0][1] == -1 && table->channel_handles[0][0] == -1;
    overlay_table_unlock(table);
    overlay_table_unmap_stream(stream);
    overlay_table_unmap(table);
    if (!peeked) {
        return 21;
    }
    if (!listed) {
        return 22;
    }
    if (stream_entry.type != OVERLAY_TYPE_RAW || stream_entry.visible != 1 ||
        stream_entry.stream != 0 || stream_entry.kernel_id <= 0 || source_entry.on_source != 1 ||
        source_entry.visible != 1 || source_entry.kernel_id <= 0) {
        return 23;
    }
    // The driver knows overlays by kernel_id, not by library handle. The check above has shown the
    // id to be positive, so the cast keeps its value.
    const uint32_t ids[1] = {static_cast<uint32_t>(stream_entry.kernel_id)};
    if (o_encode_set_visible_map(oc_get_fd(0), 0, ids, 1) != 0) {
        return 24;
    }
    out = std::to_string(stream_entry.kernel_id) + " " + std::to_string(source_entry.kernel_id);
    return 0;
}

class ApiEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(camsim_reset(), 0);
        zt::log_clear();
    }
    void TearDown() override { overlay_deinit(); }
};

TEST_F(ApiEndToEndTest, OverlaysDrawnByOneProcessReachTheComposedFrame) {
    // This child exits before the client starts, so the later steps also show that the table and
    // stream 0 outlive the process that made them.
    ASSERT_EQ(zt::run_in_child([] {
                  if (overlay_init(nullptr) != 0) {
                      return 1;
                  }
                  return overlay_add_stream(0) == 0 ? 0 : 2;
              }),
              0);

    std::string handles;
    ASSERT_EQ(zt::run_in_child_output(client, &handles), 0);
    int stream_handle = 0, source_handle = 0;
    ASSERT_EQ(std::sscanf(handles.c_str(), "%d %d", &stream_handle, &source_handle), 2);

    std::string ids;
    ASSERT_EQ(
        zt::run_in_child_output(
            [&](std::string &out) { return reader(stream_handle, source_handle, out); }, &ids),
        0);
    uint32_t stream_id = 0, source_id = 0;
    ASSERT_EQ(std::sscanf(ids.c_str(), "%u %u", &stream_id, &source_id), 2);
    camsim_overlay_info info{};
    ASSERT_EQ(camsim_overlay_get(source_id, &info), 0);
    EXPECT_EQ(info.source_shown, 1u);
    EXPECT_EQ(info.submit_count, 1u);

    std::vector<uint32_t> frame(kFrameWidth * kFrameHeight);
    ASSERT_EQ(camsim_compose_frame(0, 0, kFrameWidth, kFrameHeight, frame.data()), 0);
    // Pixels are stored row by row: (40, 20) is at index 20 * 320 + 40 = 6440.
    auto pixel = [&](uint32_t x, uint32_t y) { return frame[y * kFrameWidth + x]; };
    for (const auto &[place, colour] :
         {std::pair{kStreamPlace, kStreamColour}, std::pair{kSourcePlace, kSourceColour}}) {
        SCOPED_TRACE(colour);
        // Both are the last pixels inside the overlay, hence the - 1: 40 + 32 - 1 = 71 and 20 + 16
        // - 1 = 35 for the stream overlay.
        const uint32_t right = place.x + place.width - 1, bottom = place.y + place.height - 1;
        for (auto [x, y] : {std::pair{place.x, place.y}, std::pair{right, place.y},
                            std::pair{place.x, bottom}, std::pair{right, bottom}}) {
            EXPECT_EQ(pixel(x, y), colour) << x << "," << y;
        }
        // Three pixels just outside, to the left, right and below, must differ, which catches an
        // overlay drawn too large; matching corners alone would not.
        EXPECT_NE(pixel(place.x - 1, place.y), colour);
        EXPECT_NE(pixel(right + 1, bottom), colour);
        EXPECT_NE(pixel(place.x, bottom + 1), colour);
    }
    EXPECT_TRUE(zt::log_lines().empty());
}

}  // namespace
