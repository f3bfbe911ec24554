// The per-frame pass: modifiable texts drawn only when what they show
// changes, replaced when their area changes, placed, scrolled; texts
// following queued positions; shared entries that are hostile input.
#include <syslog.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "encoder/scrolling.hpp"
#include "frame_fixture.hpp"

namespace frame_test {
namespace {

using zt::LogLine;

// Seconds since the epoch whose UTC seconds field is 9.
constexpr int64_t kAtNine = 1699999989;

// Reads the stream's own copy of the entry, not the shared table. Slots follow priority, the
// highest first: of two texts at priorities 0 and 1, the one at 1 is in slot 0. An id of 0 means
// that no kernel overlay exists for the slot.
uint32_t kernel_id_of(const overlay_stream_context *context, int slot) {
    return static_cast<uint32_t>(context->local_overlays[slot].entry.kernel_id);
}

// Helpers for tests that run several cases in one body. They use fatal assertions, which leave
// just the helper itself, so callers wrap them in ASSERT_NO_FATAL_FAILURE to stop the test as
// well.
class PerFrameTest : public FrameTest {
  protected:
    // Two frames at the clock's time: the first draws the texts, the second
    // asks their style.
    void draw_twice(overlay_stream_context *context, overlay_encode_request &request,
                    FrameClock &clock) {
        // The clock is not advanced in between, so the redraw in the second frame comes from the
        // style question and not from a changed text. After both frames a further one at the same
        // time has nothing left to draw.
        for (int frame = 0; frame < 2; ++frame) {
            ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
        }
    }
    // The end of one case: its context and its overlay go.
    void end_case(overlay_stream_context *context, int handle) {
        // The context has to go before the next case makes its own, because a stream refuses a
        // second context while one is held. Destroying the overlay leaves slot 0 to the next
        // case's text.
        destroy_context(context);
        ASSERT_EQ(overlay_destroy(handle), 0);
    }
    // A text of `format` at priority 0 and a context of stream 0 that has
    // drawn it twice at kAtNine.
    struct DrawnText {
        // Tests unpack this struct with a structured binding, which goes by position: text,
        // context, clock, request. Reordering the members would silently change what the names in
        // those tests refer to.
        int text = 0;
        overlay_stream_context *context = nullptr;
        FrameClock clock{kAtNine};
        overlay_encode_request request{};
    };
    // Fills an object of the caller's, because FrameClock cannot be copied and the request must
    // outlive this call: later frames are set up in the same one.
    void draw_text(DrawnText &drawn, const char *format) {
        drawn.text = show_text(format, 0);
        drawn.context = make_context();
        ASSERT_NO_FATAL_FAILURE(draw_twice(drawn.context, drawn.request, drawn.clock));
    }
};

TEST_F(PerFrameTest, ClockIsDrawnOnlyWhenItsTextChanges) {
    // Also portrait: the style comparison is asked with scale 1.0 there while
    // the layout fits the font by the smaller side.
    const struct { uint32_t width, height; } streams[] = {{1920, 1080}, {800, 1080}, {640, 360}};
    for (const auto &stream : streams) {
        SCOPED_TRACE(testing::Message() << stream.width << " x " << stream.height);
        const int clock_text = show_text("%H:%M:%S", 0, -1, 48, 1);
        overlay_stream_context *context = make_context(stream.width, stream.height);
        // Starting at half a second puts the change inside the run: fifteen ticks add 500000 us,
        // so frame 15 is the first to see the seconds go from 09 to 10. The following change would
        // come at frame 45, after the loop.
        FrameClock clock(kAtNine, 500000);
        overlay_encode_request request{};
        std::vector<uint32_t> submits;
        uint32_t first_id = 0;
        for (int frame = 0; frame < 30; ++frame) {
            ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
            const uint32_t id = kernel_id_of(context, 0);
            if (frame == 0) {
                first_id = id;
            }
            ASSERT_EQ(id, first_id) << frame;  // digits keep the area: one overlay
            // A running total: the log was cleared by make_context and is not cleared in the loop.
            submits.push_back(submits_of(id));
            clock.tick();
        }
        // Drawn at the first frame, once more (its first drawing asked no
        // style), and when the time reached the next second at frame 15.
        std::vector<uint32_t> expected(30, 2);
        // The totals are 1 at frame 0, 2 at frames 1 to 14, and 3 at frames 15 to 29.
        expected[0] = 1;
        std::fill(expected.begin() + 15, expected.end(), 3);
        EXPECT_EQ(submits, expected);
        ASSERT_NO_FATAL_FAILURE(end_case(context, clock_text));
    }
}

TEST_F(PerFrameTest, NewAreaGetsANewOverlayAndTheOldOneGoes) {
    // This format writes the seconds without a leading zero, so going from 9 to 10 adds a digit
    // and with it width.
    show_text("%-S", 0);
    overlay_stream_context *context = make_context();
    FrameClock clock(kAtNine);
    overlay_encode_request request{};
    // One frame here, not two: the redraw that the second frame makes for the style is what the
    // next block examines.
    ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
    const uint32_t nine = kernel_id_of(context, 0);
    ASSERT_GT(nine, 0u);
    // Drawn again into the same overlay: no id, no map, no refresh.
    probes = Probes{};
    // Drops the first frame's requests, so the counts below belong to the redraw alone.
    camsim_log_clear();
    ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
    EXPECT_EQ(kernel_id_of(context, 0), nine);
    EXPECT_EQ(submits_of(nine), 1u);
    EXPECT_TRUE(probes.overlay_ids.empty());
    EXPECT_EQ(count(CAMSIM_REQ_MAP_ADD), 0u);
    EXPECT_EQ(probes.forced_refreshes, 0);

    // "10" is wider than "9".
    clock.set(kAtNine + 1, 0);
    camsim_log_clear();
    ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
    const uint32_t ten = kernel_id_of(context, 0);
    ASSERT_GT(ten, 0u);
    EXPECT_NE(ten, nine);
    // The old overlay must be gone within the same frame, not at a later one.
    EXPECT_EQ(live_overlays(), std::vector<uint32_t>{ten});
    EXPECT_EQ(probes.overlay_ids, (std::vector<std::pair<int32_t, uint32_t>>{{0, ten}}));
    // The map is sent whole, with eight places and 0 in the unused ones.
    EXPECT_EQ(map_adds(), (std::vector<std::vector<uint32_t>>{{ten, 0, 0, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(probes.forced_refreshes, 1);
    EXPECT_EQ(visible_map(0), std::vector<uint32_t>{ten});
    camsim_overlay_info info;
    ASSERT_EQ(camsim_overlay_get(ten, &info), 0);
    // The size that the driver holds and the stream's copy have to agree, since later frames
    // compare a new text's size with the copy.
    EXPECT_EQ(info.width, context->local_overlays[0].entry.width);
    EXPECT_EQ(info.submit_count, 1u);
}

TEST_F(PerFrameTest, FailedFirstDrawingOfANewOverlayKeepsTheOldOneInForce) {
    // Both failures come after the new overlay was created: in the first case its buffer cannot be
    // had, in the second the renderer fails. Either way the new overlay must be given up and the
    // old one left showing.
    const struct {
        const char *what;
        bool buffer_fails;
        const char *message;
    } cases[] = {
        {"no buffer", true, "libzanthe: Could not mmap modifiable text overlay buffer\n"},
        {"no drawing", false, "libzanthe: Could not render the modifiable text overlay\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DrawnText drawn;
        ASSERT_NO_FATAL_FAILURE(draw_text(drawn, "%-S"));
        auto &[text, context, clock, request] = drawn;
        const uint32_t nine = kernel_id_of(context, 0);
        const uint32_t nine_width = context->local_overlays[0].entry.width;
        ASSERT_EQ(visible_map(0), std::vector<uint32_t>{nine});

        clock.set(kAtNine + 1, 0);
        // Each switch works for one call, so the frame after this one meets no failure and can
        // succeed.
        if (c.buffer_fails) {
            ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_GET_BUFFER, 1, EIO), 0);
        } else {
            probes.render_failures = 1;
        }
        // The two drawings in draw_text left records of their own.
        probes.overlay_ids.clear();
        zt::log_clear();
        camsim_log_clear();
        // A text that cannot be drawn does not fail the frame: the call still returns 0.
        ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
        EXPECT_EQ(zt::log_count({LOG_ERR, c.message}), 1);
        EXPECT_EQ(count(CAMSIM_REQ_CREATE), 1u);
        EXPECT_EQ(count(CAMSIM_REQ_DESTROY), 1u);  // the new one, at once
        EXPECT_EQ(live_overlays(), std::vector<uint32_t>{nine});
        EXPECT_EQ(kernel_id_of(context, 0), nine);
        // The old width must stay in the stream's copy along with the old id. With the new width
        // stored, "10" would seem to fit the overlay in force, and nothing would prompt another
        // replacement.
        EXPECT_EQ(context->local_overlays[0].entry.width, nine_width);
        EXPECT_EQ(count(CAMSIM_REQ_MAP_ADD), 0u);
        EXPECT_TRUE(probes.overlay_ids.empty());
        EXPECT_EQ(visible_map(0), std::vector<uint32_t>{nine});

        // The next frame tries again and replaces it.
        ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
        const uint32_t ten = kernel_id_of(context, 0);
        EXPECT_NE(ten, nine);
        EXPECT_EQ(live_overlays(), std::vector<uint32_t>{ten});
        EXPECT_EQ(visible_map(0), std::vector<uint32_t>{ten});
        ASSERT_NO_FATAL_FAILURE(end_case(context, text));
    }
}

// A creation that reports success (0, or 3: no first drawing needed) but
// names no kernel overlay has made nothing: it is logged as a failed
// creation, nothing is drawn, committed or destroyed, and the overlay in
// force (if any) stays until a later frame makes a real one.
TEST_F(PerFrameTest, CreationReportingSuccessWithoutAKernelIdIsAFailedCreation) {
    const LogLine failed{LOG_ERR, "libzanthe: Could not create modifiable text overlay buffers\n"};
    for (const bool drawn_before : {false, true}) {
        for (const int reported : {0, 3}) {
            SCOPED_TRACE(testing::Message() << (drawn_before ? "replacement" : "first drawing")
                                            << ", creation reports " << reported);
            DrawnText drawn;
            // Stays 0 in the cases without an earlier drawing, so the comparison with kernel_id_of
            // below serves both: the id is unchanged, be it a real one or none.
            uint32_t nine = 0;
            if (drawn_before) {
                ASSERT_NO_FATAL_FAILURE(draw_text(drawn, "%-S"));
                nine = kernel_id_of(drawn.context, 0);
                ASSERT_GT(nine, 0u);
                drawn.clock.set(kAtNine + 1, 0);  // "10": a new area
            } else {
                drawn.text = show_text("%-S", 0);
                drawn.context = make_context();
            }
            auto &[text, context, clock, request] = drawn;
            // What the driver should hold and show after the failed creation: the old overlay, or
            // nothing at all.
            const std::vector<uint32_t> in_force =
                drawn_before ? std::vector<uint32_t>{nine} : std::vector<uint32_t>{};
            const uint32_t width = context->local_overlays[0].entry.width;

            // Stands in for the creation and returns the chosen result without making an overlay
            // or touching the entry, so the entry names no new kernel id.
            zt::hook_overlay_create(
                [reported](overlay_entry *, int, zt::OverlayCreate) { return reported; });
            probes.overlay_ids.clear();
            probes.forced_refreshes = 0;
            probes.renders = 0;
            zt::log_clear();
            camsim_log_clear();
            ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
            // Removed right after the one frame, so that the frame further below can create a real
            // overlay.
            zt::hook_overlay_create(nullptr);
            EXPECT_EQ(zt::log_lines(), std::vector<LogLine>{failed});
            // The missing id has to be noticed before any work on the new overlay: no rendering,
            // no buffer, no submit, and no destroy for something that was never made.
            EXPECT_EQ(probes.renders, 0);
            EXPECT_EQ(count(CAMSIM_REQ_GET_BUFFER), 0u);
            EXPECT_EQ(count(CAMSIM_REQ_SUBMIT), 0u);
            EXPECT_EQ(count(CAMSIM_REQ_DESTROY), 0u);
            EXPECT_EQ(live_overlays(), in_force);
            EXPECT_EQ(kernel_id_of(context, 0), nine);
            EXPECT_EQ(context->local_overlays[0].entry.width, width);
            if (drawn_before) {
                EXPECT_TRUE(probes.overlay_ids.empty());
                EXPECT_EQ(count(CAMSIM_REQ_MAP_ADD), 0u);
                EXPECT_EQ(probes.forced_refreshes, 0);
            } else {
                // Only the set-up of the new request numbers its slots.
                for (const auto &[slot, id] : probes.overlay_ids) {
                    EXPECT_EQ(id, 0u) << "slot " << slot;
                }
                // The first frame of a context sends its map even though it has nothing to show,
                // hence one request with eight zeros.
                EXPECT_EQ(map_adds(),
                          (std::vector<std::vector<uint32_t>>{{0, 0, 0, 0, 0, 0, 0, 0}}));
            }
            EXPECT_EQ(visible_map(0), in_force);

            // The next frame makes a real overlay and shows it instead.
            ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
            const uint32_t made = kernel_id_of(context, 0);
            EXPECT_GT(made, 0u);
            EXPECT_NE(made, nine);
            EXPECT_EQ(live_overlays(), std::vector<uint32_t>{made});
            EXPECT_EQ(visible_map(0), std::vector<uint32_t>{made});
            ASSERT_NO_FATAL_FAILURE(end_case(context, text));
        }
    }
}

TEST_F(PerFrameTest, SameAreaOfAnotherShapeGetsANewOverlay) {
    DrawnText drawn;
    ASSERT_NO_FATAL_FAILURE(draw_text(drawn, "%S"));
    auto &[text, context, clock, request] = drawn;
    const uint32_t before = kernel_id_of(context, 0);
    camsim_overlay_info old_info;
    ASSERT_EQ(camsim_overlay_get(before, &old_info), 0);
    // A square overlay would look the same after the turn, and the test would prove nothing.
    ASSERT_NE(old_info.width, old_info.height);
    // "10" is as wide as "09"; turned, it has the same area in other rows.
    probes.turn_shapes = true;
    // The text has to change as well, or the frame would draw nothing and ask for no shape. With
    // both digits kept, the turn is the sole difference in size.
    clock.set(kAtNine + 1, 0);
    ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
    const uint32_t after = kernel_id_of(context, 0);
    EXPECT_NE(after, before);
    camsim_overlay_info info;
    ASSERT_EQ(camsim_overlay_get(after, &info), 0);
    // Width and height have changed places, so the new overlay was made from the turned shape and
    // not from the old size.
    EXPECT_EQ(info.width, old_info.height);
    EXPECT_EQ(info.height, old_info.width);
    EXPECT_EQ(live_overlays(), std::vector<uint32_t>{after});
}

TEST_F(PerFrameTest, ContextOfAnotherRenderFormatNeverDrawsPastTheBuffer) {
    show_text("%S", 0);
    overlay_stream_context *context = make_context();
    // The encoder draws the text into memory first: the handle's context is
    // made for 32-bit pixels, which a 4-bit overlay buffer cannot hold.
    ASSERT_EQ(overlay_get_entries(context), 1);
    overlay_info info = overlay_stream_context_get_overlay_info(context->local_overlays, 0);
    ASSERT_EQ(info.type, 3u);
    // The picture itself is not needed and is freed at once; the call is made for the render
    // context that it leaves behind for this handle.
    std::free(
        overlay_render_text_ext(context, info.text_desc, nullptr, OVERLAY_FORMAT_ARGB8888, 0));
    FrameClock clock(kAtNine);
    overlay_encode_request request{};
    zt::log_clear();
    camsim_log_clear();
    ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
    EXPECT_EQ(zt::log_count({LOG_ERR, "libzanthe: Could not render the modifiable text overlay\n"}),
              1);
    // One overlay was created and none is left: the refused drawing takes its new overlay with it,
    // and the slot goes back to id 0.
    EXPECT_EQ(count(CAMSIM_REQ_CREATE), 1u);
    EXPECT_TRUE(live_overlays().empty());
    EXPECT_EQ(kernel_id_of(context, 0), 0u);
}

TEST_F(PerFrameTest, FailedRedrawIsTriedAgainAtTheNextFrame) {
    DrawnText drawn;
    ASSERT_NO_FATAL_FAILURE(draw_text(drawn, "%S"));
    auto &[text, context, clock, request] = drawn;
    const uint32_t id = kernel_id_of(context, 0);
    // Both vectors start as zeros and are read from the same overlay, so bytes beyond its pixels
    // cannot cause the difference checked at the end.
    std::vector<uint8_t> nine(4096), ten(4096);
    ASSERT_GT(camsim_overlay_read(id, -1, 0, nine.data(), 4096), 0);

    clock.set(kAtNine + 1, 0);
    probes.render_failures = 1;
    probes.renders = 0;
    ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
    // The failed attempt counts as a render. The text must not be remembered as drawn at this
    // point, or the next frame would see nothing new and keep showing "09".
    EXPECT_EQ(probes.renders, 1);
    ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
    EXPECT_EQ(probes.renders, 2);  // "10" again, now drawn
    ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
    // Once drawn, the text is settled: a third frame at the same time adds no render.
    EXPECT_EQ(probes.renders, 2);
    // Two digits before and after keep the size, so the retry draws into the same overlay.
    EXPECT_EQ(kernel_id_of(context, 0), id);
    ASSERT_GT(camsim_overlay_read(id, -1, 0, ten.data(), 4096), 0);
    EXPECT_NE(nine, ten);
}

TEST_F(PerFrameTest, WithoutModifierArgumentsTheTemplateIsShownAsWritten) {
    show_text("%H:%M:%S", 0);
    // Has the same form as the expanded clock, and digits are equally wide, so its width stands
    // for that of an expanded template. Priority 1 puts it in slot 0 and the template in slot 1.
    show_text("12:34:56", 1);  // to compare sizes with: another width
    overlay_stream_context *context = make_context();
    overlay_encode_request request{};
    ASSERT_EQ(overlay_setup_in_encreq(context, &request, nullptr), 0);
    ASSERT_EQ(context->local_overlays[1].entry.type, 3u);
    const uint32_t template_width = context->local_overlays[1].entry.width;
    FrameClock clock(kAtNine);
    // Uses stream 1, because stream 0 still has its context. The overlays were placed for every
    // stream, so the same two texts appear here.
    overlay_stream_context *expanded = make_context(1920, 1080, 1);
    overlay_encode_request other{};
    ASSERT_EQ(overlay_setup_in_encreq(expanded, &other, clock.args()), 0);
    // With arguments the template is as wide as the literal time; without them, as the next check
    // shows, it is not.
    EXPECT_EQ(expanded->local_overlays[1].entry.width, context->local_overlays[0].entry.width);
    EXPECT_NE(template_width, context->local_overlays[0].entry.width);
}

TEST(ScrollStep, MovesBySpeedTimesStepTimesTheWidthAndWraps) {
    // In the first row a step is 100 x 0.0005 x 1000 = 50 pixels. The way to travel is the picture
    // plus the text, 1000 + 250 = 1250 pixels, so x grows by 50 / 1250 = 0.04. The anchor is 1 - x
    // in every row, which puts the text wholly left of the picture at x 0 and wholly right of it
    // at x 1.
    const struct {
        float x;
        int32_t speed;
        double factor;
        uint32_t picture, text;
        // In the third row 0.98 + 0.04 passes 1 and x restarts at 0; in the fourth 0.02 - 0.04
        // falls below 0 and x restarts at 1. The lowest int32 speed gives a huge step to the left,
        // which ends at 1 like any other.
        float x_after, anchor_after;
    } cases[] = {
        {0.0f, 100, 0.0005, 1000, 250, 0.04f, 0.96f},
        {0.5f, 100, 0.0005, 1000, 250, 0.54f, 0.46f},
        {0.98f, 100, 0.0005, 1000, 250, 0.0f, 1.0f},   // leaves right: starts left
        {0.02f, -100, 0.0005, 1000, 250, 1.0f, 0.0f},  // leaves left: starts right
        {0.5f, 100, 0.0, 1000, 250, 0.5f, 0.5f},       // pixel coordinates: no step
        {5.0f, 100, 0.0, 1000, 250, 0.0f, 1.0f},       // pixels beyond 1: left of the picture
        {0.25f, 100, 0.0005, 0, 0, 0.25f, 0.75f},      // nothing to travel across
        {0.25f, std::numeric_limits<int32_t>::min(), 0.0005, 1000, 250, 1.0f, 0.0f},
        {std::numeric_limits<float>::infinity(), 100, 0.0, 1000, 250, 0.0f, 1.0f},
    };
    for (const auto &c : cases) {
        const auto step = zanthe::encoder::scroll_step(c.x, c.speed, c.factor, c.picture, c.text);
        // Fatal, because the lines below dereference the optional.
        ASSERT_TRUE(step) << c.x << " " << c.speed;
        EXPECT_NEAR(step->x, c.x_after, 1e-6) << c.x << " " << c.speed;
        EXPECT_NEAR(step->anchor_x, c.anchor_after, 1e-6) << c.x << " " << c.speed;
    }
    // No number: no position to give.
    EXPECT_FALSE(zanthe::encoder::scroll_step(std::nanf(""), 100, 0.0005, 1000, 250));
}

TEST_F(PerFrameTest, ScrollingTextMovesOnceAFrameAndWraps) {
    overlay_position start{};
    start.coord_type = OVERLAY_COORD_NORMALISED;
    start.y = 0.5f;
    // With x at 0 and the anchor at the text's right edge, the text begins just outside the left
    // side of the picture.
    start.anchor_x = 1.0f;
    show_text("Breaking news", 0, -1, 32, 0, 100, start);
    overlay_position pixels{};
    pixels.x = 0.5f;
    show_text("Pixels", 1, -1, 32, 0, 100, pixels);
    // A picture 1000 pixels wide makes the step a round 50 pixels.
    overlay_stream_context *context = make_context(1000, 562);
    overlay_encode_request request{};
    ASSERT_EQ(overlay_setup_in_encreq(context, &request, nullptr), 0);
    const uint32_t id = kernel_id_of(context, 1);
    const uint32_t width = context->local_overlays[1].entry.width;
    ASSERT_GT(id, 0u);
    // Left edge of the text in pixels, from what the driver holds.
    auto left = [id]() {
        // The driver holds x as a fraction of the picture in units of 1/16384 and the anchor in
        // pixels: an x of 8192 is 500 pixels, from which the anchor is taken off to get the left
        // edge.
        camsim_overlay_info info;
        EXPECT_EQ(camsim_overlay_get(id, &info), 0);
        return static_cast<double>(info.x) * 1000.0 / 16384.0 - info.anchor_x;
    };
    double before = left();
    int wraps = 0;
    zt::log_clear();
    for (int frame = 0; frame < 40; ++frame) {
        camsim_log_clear();
        ASSERT_EQ(overlay_setup_in_encreq(context, &request, nullptr), 0);
        EXPECT_EQ(count(CAMSIM_REQ_MOVE), 2u) << frame;  // one a scrolling text
        const double now = left();
        // The speed is positive, so the edge can move left just by starting over.
        if (now < before) {
            ++wraps;  // starts again wholly left of the picture
            EXPECT_NEAR(now, -static_cast<double>(width), 1.0) << frame;
        } else {
            // The driver's whole units round x and the anchor, hence the tolerance.
            EXPECT_NEAR(now - before, 50.0, 1.5) << frame;  // 100 x 0.0005 x 1000
        }
        before = now;
    }
    // The way is 1000 pixels plus the text's width, more than 20 frames at 50 pixels each, so 40
    // frames have no room for a second wrap.
    EXPECT_EQ(wraps, 1);
    // One warning a frame, from the text in pixel coordinates; the normalised one gives none. The
    // log was cleared after the first frame, so that frame is not in the count.
    EXPECT_EQ(
        zt::log_count({LOG_WARNING,
                       "libzanthe: Scrolling text only supports normalized destination coords.\n"}),
        40);
}

TEST_F(PerFrameTest, TextsReplayQueuedPositionsInRingOrder) {
    const struct {
        const char *what;
        // Each update fills one element of a ring of ten. After eight of them elements 0 to 7 are
        // used and the stream's first copy starts at index 8, so the next three updates land in 8,
        // 9 and 0.
        int updates_before;  // in-place updates before the stream's first copy
        uint64_t first_word;
        std::vector<uint32_t> elements;
    } cases[] = {
        {"three ahead", 0, 100, {0, 1, 2}},
        {"across the wrap", 8, 100, {8, 9, 0}},
        {"one timestamp word", 0, 0, {0, 1, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int handle = show_text("Gate 3", 0);
        overlay_text_desc desc = make_text("Gate 3");
        ASSERT_EQ(overlay_text_update(handle, &desc, 0), 0);
        auto update = [&](float x, uint64_t word) {
            desc.desc.position.x = x;
            // Of first_word it matters here just whether it is 0: then the first timestamp word
            // stays 0 and the second alone has to be enough for a replay.
            desc.desc.position.timestamp[0] = c.first_word == 0 ? 0 : word;
            desc.desc.position.timestamp[1] = word + 1000;
            ASSERT_EQ(overlay_text_update(handle, &desc, 1), 0);
        };
        for (int k = 0; k < c.updates_before; ++k) {
            update(500.0f + static_cast<float>(k), 50 + static_cast<uint64_t>(k));
        }
        overlay_stream_context *context = make_context();
        overlay_encode_request request{};
        ASSERT_EQ(overlay_setup_in_encreq(context, &request, nullptr), 0);
        // Drops what the first frame placed, so the record holds the three queued positions and
        // nothing else.
        probes.timed_moves.clear();
        for (int k = 0; k < 3; ++k) {
            update(10.0f * static_cast<float>(k + 1), 100 + static_cast<uint64_t>(k));
        }
        ASSERT_EQ(overlay_setup_in_encreq(context, &request, nullptr), 0);
        std::vector<Probes::TimedMove> expected;
        for (int k = 0; k < 3; ++k) {
            const uint64_t word = 100 + static_cast<uint64_t>(k);
            expected.push_back(
                {10.0f * static_cast<float>(k + 1), c.first_word == 0 ? 0 : word, word + 1000});
        }
        // All three positions are placed in a single frame, oldest first, each with its own
        // timestamps.
        EXPECT_EQ(probes.timed_moves, expected);
        // The stream's index moves to the element after the last one replayed: 3 after elements 0,
        // 1, 2, and 1 after 8, 9, 0.
        EXPECT_EQ(context->local_overlays[0].entry.desc.position_history_index,
                  (c.elements.back() + 1) % 10);
        EXPECT_FLOAT_EQ(context->local_overlays[0].entry.desc.position.x, 30.0f);
        // Indexes equal: nothing is placed.
        probes.timed_moves.clear();
        ASSERT_EQ(overlay_setup_in_encreq(context, &request, nullptr), 0);
        EXPECT_TRUE(probes.timed_moves.empty());
        ASSERT_NO_FATAL_FAILURE(end_case(context, handle));
    }
}

TEST_F(PerFrameTest, ModifiableTextIsReplayedOnlyWithBothTimestampWords) {
    // A plain text is replayed even when its first word is 0, as the test above shows. A
    // modifiable text with one word missing is moved at once by an ordinary request instead.
    const struct {
        const char *what;
        uint64_t t0, t1;
        uint32_t moves;
        std::vector<Probes::TimedMove> timed;
    } cases[] = {
        {"one word", 5, 0, 1, {}},
        {"both words", 5, 6, 0, {{300.0f, 5, 6}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DrawnText drawn;
        ASSERT_NO_FATAL_FAILURE(draw_text(drawn, "%S"));
        auto &[handle, context, clock, request] = drawn;
        overlay_text_desc desc = make_text("%S");
        desc.desc.position.x = 300;
        desc.desc.position.timestamp[0] = c.t0;
        desc.desc.position.timestamp[1] = c.t1;
        ASSERT_EQ(overlay_text_update(handle, &desc, 1), 0);
        probes.timed_moves.clear();
        camsim_log_clear();
        ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
        // The timed call does not show up as a move request, so in the second case this count is 0
        // while the probe has one entry.
        EXPECT_EQ(count(CAMSIM_REQ_MOVE), c.moves);
        EXPECT_EQ(probes.timed_moves, c.timed);
        ASSERT_NO_FATAL_FAILURE(end_case(context, handle));
    }
}

TEST_F(PerFrameTest, HostileSharedEntriesAreBounded) {
    const int text = show_text("Gate 3", 0);
    const int clock_text = show_text("%S", 1);
    overlay_stream_context *context = make_context();
    FrameClock clock(kAtNine);
    overlay_encode_request request{};
    // Drawn with proper values first, so the stream already holds good copies when the shared
    // entries change under it.
    ASSERT_NO_FATAL_FAILURE(draw_twice(context, request, clock));
    probes.timed_moves.clear();
    // In place, without a version change: ring indexes outside the ring with
    // timestamps, a position that is no number, a text without a zero byte.
    for (int handle : {text, clock_text}) {
        edit_slot(handle, [](overlay_table_slot &slot) {
            overlay_desc &desc = slot.entry.desc;
            // The ring has ten elements, so an index of 200 used as it stands would read far
            // beyond it.
            desc.position_history_index = 200;
            desc.position.timestamp[0] = 1;
            desc.position.timestamp[1] = 2;
            // Fills the whole ring, so a replay of any element would bring in a position that is
            // no number.
            for (overlay_position &queued : desc.position_history) {
                queued.x = std::nanf("");
            }
            desc.position.x = std::nanf("");
            // Without a terminating zero, a reader that looks for one would run past the field. A
            // '%' in every byte also gives the formatter nothing but the starts of directives.
            std::memset(slot.entry.payload.text.text, '%', OVERLAY_TEXT_SIZE);
        });
    }
    // Compared with the count so far rather than with 0, since the frames before the edit may have
    // sent moves of their own.
    const uint32_t moves = count(CAMSIM_REQ_MOVE);
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
    }
    EXPECT_TRUE(probes.timed_moves.empty());
    EXPECT_EQ(count(CAMSIM_REQ_MOVE), moves);  // a position that is no number is refused
    for (int slot = 0; slot < 2; ++slot) {
        // Checked in the stream's own copies, where the index 200 must not arrive.
        EXPECT_LT(context->local_overlays[slot].entry.desc.position_history_index, 10u);
    }

    // The same values in the stream's own copies (after a refresh), and a
    // scrolling text whose position is no number: nothing moves, nothing
    // breaks.
    edit_slot(clock_text, [](overlay_table_slot &slot) {
        // The lowest int32 has no positive counterpart, so negating it in 32 bits would overflow.
        slot.entry.payload.text.scroll_speed = std::numeric_limits<int32_t>::min();
    });
    // A new overlay makes the stream take its copies from the table again, so the edited values
    // now come in through the refresh. At priority 5 it becomes slot 0 and the two texts move to
    // slots 1 and 2.
    show_raw(5);
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
    }
    EXPECT_TRUE(probes.timed_moves.empty());
    // Covers three slots now, the raw overlay included.
    for (int slot = 0; slot < 3; ++slot) {
        EXPECT_LT(context->local_overlays[slot].entry.desc.position_history_index, 10u);
    }
}

}  // namespace
}  // namespace frame_test
