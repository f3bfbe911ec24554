// Two streams end to end, in separate processes as on a camera: one process
// sets the library up, a client places overlays, and an encoder process sets
// up every frame of a 1920 x 1080 and a 640 x 360 stream.  What the streams
// show is read from the simulated driver's composed frames.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "frame_fixture.hpp"
#include "ovl_file.hpp"

namespace frame_test {
namespace {

constexpr int64_t kAtNine = 1699999989;  // UTC seconds field 9

// Both sizes keep the same 16:9 shape and 1920 / 640 is exactly 3, so the checks in run_encoder
// can compare stream 1 with stream 0 by a plain factor of three.
struct Stream {
    uint32_t number, width, height;
};
constexpr Stream kStreams[2] = {{0, 1920, 1080}, {1, 640, 360}};

// Handles the client process made, in the order of kClientOverlays.
enum Placed { kRaw, kTitle, kClock, kTicker, kPlain, kScalable, kCanvas, kPlacedCount };

// Value-initialised first, so the fields not set here start at zero. x and y are fractions of the
// frame: 0.05 means 96 pixels across a 1920 frame and 32 across a 640 one.
overlay_position normalised(float x, float y, float anchor_x = 0.0f) {
    overlay_position position{};
    position.coord_type = OVERLAY_COORD_NORMALISED;
    position.x = x;
    position.y = y;
    position.anchor_x = anchor_x;
    return position;
}

// The client: every kind of overlay, shown; writes the handles to `out`.
int place_overlays(std::string &out) {
    std::vector<int> handles;
    overlay_desc raw = chan_test::raw_desc(70, 8, 8);
    // Created with -1 where a stream number could stand; run_encoder expects to find these
    // overlays in both streams.
    handles.push_back(overlay_create(&raw, 0, -1, 0));
    uint32_t buffer = 0;
    if (handles.back() <= 0 ||
        overlay_get_buffer_handle(handles.back(), &buffer, 0, nullptr) != 0) {
        return 1;
    }
    // The buffer handle serves as the mapping offset on the channel's descriptor. The mapping has
    // to be shared: writes to a private one would stay in this process and never reach the
    // driver's buffer.
    void *pixels = mmap(nullptr, raw.buffer_size, PROT_READ | PROT_WRITE, MAP_SHARED,
                        overlay_get_channel_fd(0), buffer);
    if (pixels == MAP_FAILED) {
        return 2;
    }
    // buffer_size counts bytes and a pixel takes four, hence the division by 4.
    std::fill_n(static_cast<uint32_t *>(pixels), raw.buffer_size / 4, 0xff00ff00u);
    munmap(pixels, raw.buffer_size);
    overlay_submit_buffer(handles.back(), buffer, 0, 0);

    // Pushes the handle without testing it; the last loop of this function rejects a failed
    // creation. Priorities go down from call to call, which puts the overlays in the encoder's
    // local slots in the same order as the handles.
    auto text = [&](const char *content, int32_t priority, uint32_t mode, int32_t speed,
                    overlay_position position) {
        overlay_text_desc desc = make_text(content, 48);
        desc.desc.priority = priority;
        desc.font_size_mode = mode;
        desc.scroll_speed = speed;
        desc.desc.position = position;
        handles.push_back(overlay_text_create(&desc, 0, -1, 0));
    };
    text("CAM 1", 60, 1, 0, normalised(0.05f, 0.05f));
    text("%H:%M:%S", 50, 1, 0, normalised(0.05f, 0.2f));
    text("Breaking news", 40, 1, 100, normalised(0.0f, 0.8f, 1.0f));

    // The plain picture comes first, to match kPlain before kScalable. The scalable one is 96 x 54
    // made for a 1920 x 1080 frame, so a 640 x 360 stream should show it at 32 x 18.
    for (const bool scalable : {false, true}) {
        const zt::Picture picture =
            scalable ? zt::as_scalable(zt::pattern(96, 54), 1920, 1080) : zt::pattern(12, 6);
        overlay_image_desc desc{};
        desc.desc.priority = scalable ? 20 : 30;
        desc.desc.position = normalised(scalable ? 0.8f : 0.6f, 0.4f);
        zt::set_path(desc.path,
                     zt::write_picture(scalable ? "scalable.ovl" : "plain.ovl", picture));
        handles.push_back(overlay_image_create(&desc, 0, -1, 0));
    }

    const int canvas = overlay_composed_canvas_create(0, -1, false, 1920, 1080);
    handles.push_back(canvas);
    // The two texts are items inside the canvas, with ids of their own. An item is made visible on
    // its own here, and the canvas as a whole in the loop below; both are needed before the words
    // can show.
    for (const float x : {0.1f, 0.6f}) {
        const overlay_composed_text item =
            chan_test::composed_text(x < 0.5f ? "North" : "South", x, 0.6f);
        const int id = overlay_composed_add_text(canvas, &item);
        if (id <= 0 || overlay_composed_set_overlay_visibility(canvas, id, true) != 0) {
            return 3;
        }
    }
    // One place tests all the handles, where zero or less means the creation failed. The last
    // argument 0 asks for a normal store; 1, used later for the clock, changes the entry in place.
    for (const int handle : handles) {
        if (handle <= 0 || overlay_set_visibility(handle, 1, 0) != 0) {
            return 4;
        }
        out += std::to_string(handle) + " ";
    }
    return 0;
}

// Where the driver draws an overlay in a stream's frame.
struct Rect {
    int32_t left, top, width, height;
};

// Turns the driver's record into pixels of one stream. Normalised coordinates are in units of
// 1/16384 of the frame, so a stored 8192 lands at 960 in a 1920 wide stream and at 320 in a 640
// wide one; other coordinates are taken as pixels. The anchor is already in pixels and comes off
// after scaling. An unknown id gives an empty rectangle, in which no pixel can count as changed.
Rect placed_rect(uint32_t kernel_id, const Stream &stream) {
    camsim_overlay_info info{};
    if (camsim_overlay_get(kernel_id, &info) != 0) {
        return {0, 0, 0, 0};
    }
    double x = info.x, y = info.y;
    if (info.coord_type == OVERLAY_COORD_NORMALISED) {
        x = x * stream.width / 16384.0;
        y = y * stream.height / 16384.0;
    }
    return {static_cast<int32_t>(x) - info.anchor_x, static_cast<int32_t>(y) - info.anchor_y,
            static_cast<int32_t>(info.width), static_cast<int32_t>(info.height)};
}

// Pixels inside `rect` where the frame differs from the bare test pattern.
int changed_pixels(const std::vector<uint32_t> &frame, const std::vector<uint32_t> &bare,
                   const Stream &stream, const Rect &rect) {
    int changed = 0;
    // Clipped to the frame, as a scrolling text can lie partly outside it: left -40 and width 100
    // scan columns 0 to 59. The sizes are cast to signed so that a negative right or bottom edge
    // compares as negative and the loop does not run.
    for (int32_t y = std::max(rect.top, 0);
         y < std::min<int32_t>(rect.top + rect.height, int32_t(stream.height)); ++y) {
        for (int32_t x = std::max(rect.left, 0);
             x < std::min<int32_t>(rect.left + rect.width, int32_t(stream.width)); ++x) {
            const size_t at = size_t(y) * stream.width + size_t(x);
            changed += frame[at] != bare[at] ? 1 : 0;
        }
    }
    return changed;
}

// Collects what the encoder process saw go wrong.
using zt::Report;

// Findings are gathered as text rather than with test macros, since a failure recorded in a child
// process would not reach the parent's test. The return value is non-zero just when a context
// cannot be made; other trouble is in `out`.
int run_encoder(const std::vector<int> &handles, std::string &out) {
    Report report;
    const int fd = overlay_get_channel_fd(0);
    overlay_stream_context *contexts[2];
    // One request per stream lives through the whole run, so a set-up sees what the previous frame
    // left in it.
    overlay_encode_request requests[2] = {};
    for (int s = 0; s < 2; ++s) {
        contexts[s] = overlay_stream_context_create(fd, 0, kStreams[s].number, 2, kStreams[s].width,
                                                    kStreams[s].height, 1920, 1080, 7);
        if (contexts[s] == nullptr) {
            return 1;
        }
    }
    // Local slot of each placed overlay: the client gave descending priorities.
    auto kernel_id = [&](int s, int placed) {
        // Looks the id up afresh at each call. It is right only while slot and Placed value agree,
        // which the "local slot" check at frame 0 confirms.
        return static_cast<uint32_t>(contexts[s]->local_overlays[placed].entry.kernel_id);
    };
    auto frame = [&](const text_modifier_args *args) {
        for (int s = 0; s < 2; ++s) {
            report.check(overlay_setup_in_encreq(contexts[s], &requests[s], args) == 0, "set-up");
        }
    };

    // The start lies half a second into second 9, so frames 0 to 14 fall in that second and 15 to
    // 29 in the next: the run crosses one second boundary.
    FrameClock clock(kAtNine, 500000);
    std::vector<uint32_t> clock_submits[2];
    std::vector<double> ticker_left[2];
    for (int f = 0; f < 30; ++f) {
        // Both streams are set up before anything is read, so the counts and positions below
        // belong to this frame.
        frame(clock.args());
        for (int s = 0; s < 2; ++s) {
            clock_submits[s].push_back(submits_of(kernel_id(s, kClock)));
            const Rect ticker = placed_rect(kernel_id(s, kTicker), kStreams[s]);
            ticker_left[s].push_back(ticker.left);
        }
        if (f == 0) {
            // Every overlay shows, each at its stream's own size.
            for (int s = 0; s < 2; ++s) {
                const Stream &stream = kStreams[s];
                const std::vector<uint32_t> shown =
                    compose(stream.number, stream.width, stream.height);
                // No context is made for stream 7, so composing it at the same size gives the
                // picture without overlays.
                const std::vector<uint32_t> bare = compose(7, stream.width, stream.height);
                for (int placed = 0; placed < kPlacedCount; ++placed) {
                    const std::string what =
                        "stream " + std::to_string(s) + " overlay " + std::to_string(placed);
                    report.check(contexts[s]->overlay_handles[placed] == handles[placed],
                                 what + ": local slot");
                    report.check(changed_pixels(shown, bare, stream,
                                                placed_rect(kernel_id(s, placed), stream)) > 0,
                                 what + ": not in the frame");
                }
                camsim_overlay_info canvas{};
                camsim_overlay_get(kernel_id(s, kCanvas), &canvas);
                report.check(canvas.width == stream.width && canvas.height == stream.height,
                             "canvas size");
            }
            camsim_overlay_info big{}, small{}, big_picture{}, small_picture{};
            camsim_overlay_get(kernel_id(0, kTitle), &big);
            camsim_overlay_get(kernel_id(1, kTitle), &small);
            // Laid out at a third of the size, not shrunk: its own overlay.
            report.check(kernel_id(0, kTitle) != kernel_id(1, kTitle), "one title overlay");
            // The small title is multiplied by three before comparing, so the slack of 12 allows
            // it four pixels of rounding.
            report.check(std::abs(int(small.width) * 3 - int(big.width)) <= 12 &&
                             std::abs(int(small.height) * 3 - int(big.height)) <= 12,
                         "title at a third: " + std::to_string(big.width) + "x" +
                             std::to_string(big.height) + " and " + std::to_string(small.width) +
                             "x" + std::to_string(small.height));
            camsim_overlay_get(kernel_id(0, kScalable), &big_picture);
            camsim_overlay_get(kernel_id(1, kScalable), &small_picture);
            report.check(big_picture.width == 96 && big_picture.height == 54 &&
                             small_picture.width == 32 && small_picture.height == 18,
                         "scalable picture sizes");
            // Unlike the title, the raw overlay is a single driver overlay on both streams' maps,
            // which is why one raw_id serves for both below.
            report.check(kernel_id(0, kRaw) == kernel_id(1, kRaw), "one raw overlay");
        }
        clock.tick();
    }
    // The clock is drawn at its first frame, once more, and when the frame
    // time reaches the next second (frame 15); never else.
    std::vector<uint32_t> expected(30, 2);
    // Gives 1 for frame 0, 2 for frames 1 to 14 and 3 for frames 15 to 29, as running totals of
    // submits.
    expected[0] = 1;
    std::fill(expected.begin() + 15, expected.end(), 3);
    for (int s = 0; s < 2; ++s) {
        report.check(clock_submits[s] == expected, "clock submits of stream " + std::to_string(s));
        // The ticker moves 100 x 0.0005 x W pixels a frame and wraps once.
        const double step = 0.05 * kStreams[s].width;
        int wraps = 0;
        for (size_t f = 1; f < ticker_left[s].size(); ++f) {
            const double moved = ticker_left[s][f] - ticker_left[s][f - 1];
            if (moved < 0) {
                ++wraps;
            } else {
                report.check(std::abs(moved - step) <= 2.5, "ticker step " + std::to_string(moved) +
                                                                " in stream " + std::to_string(s));
            }
        }
        report.check(wraps == 1, "ticker wraps " + std::to_string(wraps));
    }

    // Hidden in place (no version change): out of the next frames.
    const uint32_t clock_ids[2] = {kernel_id(0, kClock), kernel_id(1, kClock)};
    report.check(
        zt::run_in_child([&] { return overlay_set_visibility(handles[kClock], 0, 1); }) == 0,
        "hide in place");
    // A single set-up has to be enough to take the clock off both maps. Its driver overlay must
    // survive that, which the query below tests.
    frame(clock.args());
    for (int s = 0; s < 2; ++s) {
        const std::vector<uint32_t> map = visible_map(kStreams[s].number);
        report.check(std::find(map.begin(), map.end(), clock_ids[s]) == map.end(),
                     "clock hidden in place still mapped");
        camsim_overlay_info info{};
        report.check(camsim_overlay_get(clock_ids[s], &info) == 0, "clock overlay kept");
    }

    // A raw overlay and a stream text hidden by a client with normal stores.
    const uint32_t raw_id = kernel_id(0, kRaw);
    // Measured while both still show, as the later checks look at the places they used to cover.
    Rect raw_rect[2], title_rect[2];
    for (int s = 0; s < 2; ++s) {
        raw_rect[s] = placed_rect(raw_id, kStreams[s]);
        title_rect[s] = placed_rect(kernel_id(s, kTitle), kStreams[s]);
    }
    report.check(zt::run_in_child([&] {
                     return overlay_set_visibility(handles[kRaw], 0, 0) == 0 &&
                                    overlay_set_visibility(handles[kTitle], 0, 0) == 0
                                ? 0
                                : 1;
                 }) == 0,
                 "hide");
    frame(clock.args());
    for (int s = 0; s < 2; ++s) {
        const Stream &stream = kStreams[s];
        const std::vector<uint32_t> shown = compose(stream.number, stream.width, stream.height);
        const std::vector<uint32_t> bare = compose(7, stream.width, stream.height);
        // Zero changed pixels holds only while nothing still shown draws inside these rectangles.
        // Placing another overlay over the raw one or the title in place_overlays would break this
        // check.
        report.check(changed_pixels(shown, bare, stream, raw_rect[s]) == 0,
                     "hidden raw overlay in stream " + std::to_string(s));
        report.check(changed_pixels(shown, bare, stream, title_rect[s]) == 0,
                     "hidden title in stream " + std::to_string(s));
        const std::vector<uint32_t> map = visible_map(stream.number);
        report.check(std::find(map.begin(), map.end(), raw_id) == map.end(), "raw still mapped");
        // Seven were placed; without the clock, the raw overlay and the title, the ticker, two
        // pictures and the canvas remain.
        report.check(map.size() == 4,
                     "map of stream " + std::to_string(s) + " holds " + std::to_string(map.size()));
    }

    // Must come before the driver is asked what is left: the texts, pictures and canvas are
    // expected to go with the contexts.
    for (overlay_stream_context *context : contexts) {
        overlay_stream_context_destroy(context);
    }
    // Only the client's raw overlay is left in the driver.
    report.check(live_overlays() == std::vector<uint32_t>{raw_id}, "overlays left behind");
    out = report.text();
    return 0;
}

TEST(TwoStreams, EveryOverlayShowsAtEachStreamsOwnSizeFrameByFrame) {
    // The simulated driver is reset first, then the three processes run one after another; the
    // client has ended before the encoder starts, so the encoder finds the overlays through what
    // the library shares between processes.
    ASSERT_EQ(camsim_reset(), 0);
    // The process that sets the library up.
    ASSERT_EQ(zt::run_in_child([] {
                  return overlay_init(nullptr) == 0 && overlay_add_stream(0) == 0 &&
                                 overlay_add_stream(1) == 0
                             ? 0
                             : 1;
              }),
              0);
    std::string placed;
    ASSERT_EQ(zt::run_in_child_output(place_overlays, &placed), 0);
    std::vector<int> handles;
    std::istringstream numbers(placed);
    // Handles cross the process boundary as numbers separated by spaces; reading stops at the end
    // of the text.
    for (int handle; numbers >> handle;) {
        handles.push_back(handle);
    }
    // Fatal on purpose: run_encoder indexes the list up to kCanvas without checking its length.
    ASSERT_EQ(handles.size(), size_t{kPlacedCount});
    std::string report;
    // Not fatal, so that the report is still compared, and printed if it holds anything, when the
    // status is wrong.
    EXPECT_EQ(zt::run_in_child_output([&](std::string &out) { return run_encoder(handles, out); },
                                      &report),
              0);
    EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace frame_test
