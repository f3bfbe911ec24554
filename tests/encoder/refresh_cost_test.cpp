// A refresh that costs what changed: canvases and pictures a stream context
// drew before are copied into their new overlays, byte for byte what a new
// drawing gives, with the same driver requests; a picture file replaced on
// disk is drawn anew; a scrolling text goes on from where it was over a
// refresh that did not change it, and starts again when its client moves or
// re-words it.
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame_fixture.hpp"
#include "ovl_file.hpp"
#include "request_log.hpp"

namespace frame_test {
namespace {

using Bytes = std::vector<uint8_t>;

// The displayed buffer of a driver overlay, as the driver holds it.
Bytes displayed(int32_t kernel_id) {
    camsim_overlay_info info{};
    EXPECT_EQ(camsim_overlay_get(static_cast<uint32_t>(kernel_id), &info), 0);
    Bytes bytes(info.buffer_size);
    const int read = camsim_overlay_read(static_cast<uint32_t>(kernel_id), -1, 0, bytes.data(),
                                         static_cast<uint32_t>(bytes.size()));
    bytes.resize(read > 0 ? static_cast<size_t>(read) : 0);
    return bytes;
}

bool has_ink(const Bytes &bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
}

// The kernel id of the first local overlay of `type`.
int32_t kernel_id_of_type(const overlay_stream_context *context, uint32_t type) {
    for (int k = 0; k < OVERLAY_HANDLE_ARRAY_SIZE; ++k) {
        const overlay_table_slot &slot = context->local_overlays[k];
        if (slot.in_use != 0 && slot.entry.type == type) {
            return slot.entry.kernel_id;
        }
    }
    return 0;
}

// Codes of the requests the driver received since the log was cleared.
std::vector<uint32_t> request_codes() {
    std::vector<uint32_t> codes;
    for (const camsim_request_record &record : zt::requests()) {
        codes.push_back(record.code);
    }
    return codes;
}

class RefreshCostTest : public FrameTest {
  protected:
    // A text of another client, and its move: a normal update, so every
    // stream refreshes.
    void show_other() {
        other_desc_ = make_text("Gate", 32);
        other_ = overlay_text_create(&other_desc_, 0, -1, 0);
        ASSERT_GT(other_, 0);
        ASSERT_EQ(overlay_set_visibility(other_, 1, 0), 0);
    }
    void move_other() {
        other_desc_.desc.position.x += 10;
        ASSERT_EQ(overlay_text_update(other_, &other_desc_, 0), 0);
    }

    // One frame of `context`; the driver's log holds its requests only.
    void frame(overlay_stream_context *context) {
        camsim_log_clear();
        ASSERT_EQ(overlay_setup_in_encreq(context, &request_, clock_.args()), 0);
        clock_.tick();
    }

    FrameClock clock_;
    overlay_encode_request request_{};
    overlay_text_desc other_desc_{};
    int other_ = 0;
};

TEST_F(RefreshCostTest, AKeptCanvasIsTheDrawingItselfWithTheSameRequests) {
    const int canvas = show_canvas(50);
    show_other();
    overlay_stream_context *context = make_context();
    frame(context);
    const Bytes drawn = displayed(kernel_id_of_type(context, OVERLAY_TYPE_COMPOSED));
    ASSERT_TRUE(has_ink(drawn));
    EXPECT_EQ(probes.canvas_drawings, 1);

    // Another overlay changes: the canvas is copied, not drawn.
    move_other();
    frame(context);
    const std::vector<uint32_t> copied_requests = request_codes();
    EXPECT_EQ(displayed(kernel_id_of_type(context, OVERLAY_TYPE_COMPOSED)), drawn);
    EXPECT_EQ(probes.canvas_drawings, 1);

    // A canvas label re-worded (in place: shown with the next refresh) is
    // drawn anew; the refresh asks the driver for just what the copy did.
    overlay_composed_text item = chan_test::composed_text("Sud", 0.6f, 0.5f);
    ASSERT_EQ(overlay_composed_update_text(canvas, 2, &item), 0);
    move_other();
    frame(context);
    EXPECT_EQ(probes.canvas_drawings, 2);
    EXPECT_EQ(request_codes(), copied_requests);
    const Bytes reworded = displayed(kernel_id_of_type(context, OVERLAY_TYPE_COMPOSED));
    EXPECT_NE(reworded, drawn);

    // Back to the first words (the canvas keeps its last drawing only):
    // drawn anew, and then copied, byte for byte what a context that never
    // drew the canvas draws.
    item = chan_test::composed_text("South", 0.6f, 0.5f);
    ASSERT_EQ(overlay_composed_update_text(canvas, 2, &item), 0);
    move_other();
    frame(context);
    move_other();
    frame(context);
    EXPECT_EQ(probes.canvas_drawings, 3);
    EXPECT_EQ(displayed(kernel_id_of_type(context, OVERLAY_TYPE_COMPOSED)), drawn);
    destroy_context(context);  // a stream has one context at a time
    overlay_stream_context *fresh = make_context();
    frame(fresh);
    EXPECT_EQ(probes.canvas_drawings, 4);
    EXPECT_EQ(displayed(kernel_id_of_type(fresh, OVERLAY_TYPE_COMPOSED)), drawn);
}

TEST_F(RefreshCostTest, AKeptPictureIsTheLoadItselfAndAReplacedFileIsLoadedAnew) {
    const zt::Picture first = zt::pattern(12, 6);
    zt::Picture second = first;
    std::reverse(second.pixels.begin(), second.pixels.end());
    const std::string path =
        zt::write_picture("kept.ovl", zt::as_scalable(first, 1920, 1080), 1500000000);
    overlay_image_desc desc{};
    desc.desc.position.x = 400;
    desc.desc.position.y = 300;
    zt::set_path(desc.path, path);
    const int picture = overlay_image_create(&desc, 0, -1, 0);
    ASSERT_GT(picture, 0);
    ASSERT_EQ(overlay_set_visibility(picture, 1, 0), 0);
    show_other();
    overlay_stream_context *context = make_context();
    frame(context);
    const Bytes loaded = displayed(kernel_id_of_type(context, OVERLAY_TYPE_SCALABLE_IMAGE));
    ASSERT_EQ(loaded.size(), 12u * 6u * 4u);
    EXPECT_EQ(zt::get<uint32_t>(loaded, 4 * 13), first.pixels[13]);
    EXPECT_EQ(probes.scaled_loads.size(), 1u);

    move_other();
    frame(context);
    EXPECT_EQ(displayed(kernel_id_of_type(context, OVERLAY_TYPE_SCALABLE_IMAGE)), loaded);
    EXPECT_EQ(probes.scaled_loads.size(), 1u);

    // Replaced by another file, or written again in place with its old
    // modification time put back: loaded anew at the next refresh.
    struct Replacement {
        const char *how;
        const zt::Picture &picture;
        bool in_place;
    };
    size_t loads = 1;
    for (const Replacement &r : {Replacement{"renamed over", second, false},
                                 Replacement{"written in place", first, true}}) {
        SCOPED_TRACE(r.how);
        const zt::Picture scalable = zt::as_scalable(r.picture, 1920, 1080);
        if (r.in_place) {
            // Past the file system's clock step, so the write is told from
            // the rename before it.
            const timespec pause = {0, 20 * 1000 * 1000};
            nanosleep(&pause, nullptr);
            zt::write_picture("kept.ovl", scalable, 1500000000);
        } else {
            const std::string other = zt::write_picture("other.ovl", scalable, 1500000000);
            ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
        }
        move_other();
        frame(context);
        EXPECT_EQ(probes.scaled_loads.size(), ++loads);
        const Bytes now = displayed(kernel_id_of_type(context, OVERLAY_TYPE_SCALABLE_IMAGE));
        ASSERT_EQ(now.size(), 12u * 6u * 4u);
        for (size_t k = 0; k < r.picture.pixels.size(); ++k) {
            EXPECT_EQ(zt::get<uint32_t>(now, 4 * k), r.picture.pixels[k]) << k;
        }
    }
}

TEST_F(RefreshCostTest, AScrollingTextGoesOnOverARefreshAndStartsAgainWhenItsClientMovesIt) {
    overlay_text_desc ticker = make_text("Breaking news", 32);
    ticker.scroll_speed = -100;  // 50 pixels a frame to the left in a 1000-pixel stream
    ticker.desc.position.coord_type = OVERLAY_COORD_NORMALISED;
    ticker.desc.position.x = 1.0f;
    ticker.desc.position.y = 0.5f;
    const int handle = overlay_text_create(&ticker, 0, -1, 0);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    show_other();
    overlay_stream_context *context = make_context(1000, 562);
    // Left edge of the ticker in pixels, from what the driver holds.
    auto left = [context, handle]() {
        const o_modifiable_text_context *text =
            _get_modifiable_text_context(context, handle, OVERLAY_FORMAT_R4);
        camsim_overlay_info info{};
        EXPECT_EQ(camsim_overlay_get(static_cast<uint32_t>(text->overlay_id), &info), 0);
        return static_cast<double>(info.x) * 1000.0 / 16384.0 - info.anchor_x;
    };
    frame(context);
    EXPECT_NEAR(left(), 950.0, 1.0);
    for (int k = 0; k < 4; ++k) {
        frame(context);
    }
    EXPECT_NEAR(left(), 750.0, 1.5);

    // Another overlay changes: the ticker goes on.
    move_other();
    frame(context);
    EXPECT_NEAR(left(), 700.0, 1.5);
    frame(context);
    EXPECT_NEAR(left(), 650.0, 1.5);

    // Its client moves it, or re-words it: it starts again from where the
    // client puts it.
    for (const char *change : {"moved", "re-worded"}) {
        SCOPED_TRACE(change);
        if (change[0] == 'm') {
            ticker.desc.position.y = 0.6f;
        } else {
            std::strcpy(ticker.text, "Breaking news!");
        }
        ASSERT_EQ(overlay_text_update(handle, &ticker, 0), 0);
        frame(context);
        EXPECT_NEAR(left(), 950.0, 1.0);
        frame(context);
        EXPECT_NEAR(left(), 900.0, 1.5);
    }
}

}  // namespace
}  // namespace frame_test
