// A fresh library, main table, stream table 0 and simulated driver for every
// encoder test, with helpers that place entries in the shared table as other
// processes would, and switches on the library's calls that this program
// interposes (see encoder_fixture.cpp).
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camsim.h"
#include "channel_fixture.hpp"
#include "glyphcast.h"
#include "overlay_create_hook.hpp"
#include "request_log.hpp"
#include "table_fixture.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace enc_test {

// ---- interposed calls ------------------------------------------------------

// Font size of every glyphcast_create_shape call since the last clear.
extern std::vector<int32_t> shape_font_sizes;
// When true, oc_render_text reports a failure without drawing.
extern bool render_text_fails;
// For every oc_overlay_destroy since the last clear: whether the main table
// (`watched_table`, when set) was locked at the time.
extern overlay_table *watched_table;
extern std::vector<bool> destroyed_under_lock;
// Clears the switches above and the hook on the creations.
void probes_clear();

// ---- requests the driver received ------------------------------------------

// Visible-map requests with `code` since the last log clear.
using zt::map_requests;
using zt::MapRequest;

// ---- fixture ---------------------------------------------------------------

class EncoderTest : public chan_test::ChannelTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A context of channel 0, stream 0 (destroyed by TearDown).
    overlay_stream_context *make_context(uint32_t width = 1920, uint32_t height = 1080,
                                         uint32_t channel = 0, uint32_t filter = 7);

    // A visible channel-wide raw overlay with its driver overlay.
    int show_raw(int32_t priority = 0);
    // An entry of `type` stored and shown as another process does it
    // (without a driver overlay); stream -1 lists it channel-wide.
    int show_entry(uint32_t type, int32_t priority = 0, int32_t stream = -1,
                   const char *text = "Gate");
};

using chan_test::make_text;

}  // namespace enc_test
