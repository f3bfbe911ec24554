// A fresh library and simulated driver for every text test, with switches
// for the formatter and a record of the canvas drawings the renderer got.
// SetUp and TearDown also remove a hook on the creations (see
// overlay_create_hook.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camsim.h"
#include "glyphcast.h"
#include "overlay_create_hook.hpp"
#include "zanthe.h"

namespace text_test {

// When true, phrasemill_init (interposed in this program) makes no context.
extern bool formatter_unavailable;
// Contexts phrasemill_init handed out, and every context phrasemill_exit
// (interposed) was given, null included, since the last SetUp.
extern std::vector<const void *> formatter_contexts_made;
extern std::vector<const void *> formatter_contexts_released;
// When true, glyphcast_init (interposed) makes no context.
extern bool render_context_unavailable;
// When true, glyphcast_split_into_lines (interposed) fails after filling two
// heap lines, which the caller must still free.
extern bool split_fails;
// When true, glyphcast_create_shape (interposed) makes no shape.
extern bool shape_fails;
// Scale of every glyphcast_render_in_buffer call since the last clear.
extern std::vector<float> canvas_scales;

// Palette indexes of the colour indexes used in the tests (default palette).
constexpr uint32_t kBlack = 0, kWhite = 1, kRed = 2, kTransparent = 3;
constexpr uint32_t kArgbWhite = 0xffffffffu, kArgbRed = 0xffff0000u, kArgbBlack = 0xff000000u;

class TextTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

overlay_text_desc make_text(const std::string &text, int32_t font_size = 32);
// The stored entry of a handle (fails the test when it cannot be read).
overlay_entry peek(int32_t handle);
// Size of a text laid out as the library lays it out (4-bit context).
std::pair<int32_t, int32_t> text_size(const std::string &text, int32_t font_size);
// Palette index of pixel (x, y) of a 4-bit overlay's displayed buffer.
std::vector<uint8_t> read_pal4(uint32_t kernel_id);
uint8_t pal4_pixel(const std::vector<uint8_t> &bytes, uint32_t pitch, uint32_t x, uint32_t y);

}  // namespace text_test
