// A fresh library, stream tables 0 and 1 and simulated driver for every test
// of the per-frame encoder calls, with clients placing overlays through the
// public calls, and records of the library's calls that this program
// interposes (see frame_fixture.cpp; SetUp and TearDown also remove a hook
// on the creations, see overlay_create_hook.hpp).
#pragma once

#include <sys/mman.h>
#include <sys/time.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "camsim.h"
#include "channel_fixture.hpp"
#include "driver_overlays.hpp"
#include "overlay_create_hook.hpp"
#include "phrasemill.h"
#include "table_fixture.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace frame_test {

// ---- interposed calls ------------------------------------------------------

struct Probes {
    // (request slot, kernel id) of every o_encode_set_overlay_id call.
    std::vector<std::pair<int32_t, uint32_t>> overlay_ids;
    // What o_encode_get_overlay_id answers (the platform's own -1 by default).
    int overlay_id_answer = -1;
    // oc_force_refresh_overlays_for_channel calls.
    int forced_refreshes = 0;
    // x and the timestamp words of every timestamped move.
    struct TimedMove {
        float x;
        uint64_t t0, t1;
        bool operator==(const TimedMove &) const = default;
    };
    std::vector<TimedMove> timed_moves;
    // glyphcast_render calls, and how many of the next ones fail.
    int renders = 0;
    int render_failures = 0;
    // glyphcast_create_shape hands out its shapes turned by a quarter: width
    // and height swapped, the area the same.
    bool turn_shapes = false;
    // oc_render_composed_text reports a failure without drawing.
    bool canvas_fails = false;
    // oc_render_composed_text calls that drew.
    int canvas_drawings = 0;
    // Arguments of the scaled-size and scaled-load calls of pictures.
    std::vector<std::vector<uint32_t>> scaled_sizes, scaled_loads;
};
extern Probes probes;

// ---- requests the driver received ------------------------------------------

// Ids of every visible-map add request since the last log clear.
std::vector<std::vector<uint32_t>> map_adds(uint32_t stream = 0);
uint32_t count(uint32_t code);
// Submits of one kernel overlay in the request log.
uint32_t submits_of(uint32_t kernel_id);
// Kernel ids of live overlays, and a stream's visible map.
using zt::live_overlays;
using zt::visible_map;

// ---- the frame's time ------------------------------------------------------

// Modifier arguments of one frame: a formatter expanding in UTC and a time.
class FrameClock {
  public:
    explicit FrameClock(int64_t seconds = 1700000000, int64_t microseconds = 0);
    FrameClock(const FrameClock &) = delete;
    FrameClock &operator=(const FrameClock &) = delete;
    ~FrameClock();
    const text_modifier_args *args() { return &args_; }
    void set(int64_t seconds, int64_t microseconds);
    // Advances by one frame of 1/30 s.
    void tick();
    const timeval &now() const { return time_; }

  private:
    phrasemill_context *formatter_;
    timeval time_{};
    text_modifier_args args_{};
    int frames_ = 0;
};

// ---- fixture ---------------------------------------------------------------

class FrameTest : public chan_test::ChannelTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A context of channel 0 (destroyed by TearDown unless released).
    overlay_stream_context *make_context(uint32_t width = 1920, uint32_t height = 1080,
                                         uint32_t stream = 0, uint32_t scale_width = 0,
                                         uint32_t scale_height = 0);
    void destroy_context(overlay_stream_context *context);

    // Clients' overlays on channel 0, shown; stream -1: every stream.
    int show_raw(int32_t priority = 0, int32_t stream = -1);
    int show_text(const std::string &text, int32_t priority = 0, int32_t stream = -1,
                  int32_t font_size = 32, uint32_t font_size_mode = 0, int32_t scroll_speed = 0,
                  overlay_position position = {});
    int show_picture(bool scalable, int32_t priority = 0, int32_t stream = -1);
    int show_canvas(int32_t priority = 0, int32_t stream = -1);

    // The stored entry of a handle.
    overlay_entry peek(int handle) { return zt::stored_entry(handle, table); }
};

using chan_test::make_text;
// The ARGB pixels of a composed frame of channel 0.
std::vector<uint32_t> compose(uint32_t stream, uint32_t width, uint32_t height);

}  // namespace frame_test
