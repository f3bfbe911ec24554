// What the encoder test programs set up alike: a fresh library with the main
// table mapped and channel 0's descriptor, the stream contexts a test made,
// and the descriptions clients pass for their overlays.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camsim.h"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace chan_test {

class ChannelTest : public ::testing::Test {
  protected:
    // A fresh library with streams 0 to `streams` - 1 and empty logs.
    void open_library(uint32_t streams) {
        ASSERT_EQ(camsim_reset(), 0);
        ASSERT_EQ(overlay_init(nullptr), 0);
        for (uint32_t stream = 0; stream < streams; ++stream) {
            ASSERT_EQ(overlay_add_stream(stream), 0);
        }
        table = overlay_table_map();
        ASSERT_NE(table, MAP_FAILED);
        fd = overlay_get_channel_fd(0);
        ASSERT_GT(fd, 0);
        camsim_log_clear();
        zt::log_clear();
    }
    void destroy_contexts() {
        for (overlay_stream_context *context : contexts) {
            overlay_stream_context_destroy(context);
        }
        contexts.clear();
    }
    void close_library() {
        if (table != MAP_FAILED) {
            overlay_table_unmap(table);
        }
        overlay_deinit();
    }

    // A context just made, destroyed by the test's end when there is one.
    overlay_stream_context *keep(overlay_stream_context *context) {
        EXPECT_NE(context, nullptr);
        if (context != nullptr) {
            contexts.push_back(context);
        }
        return context;
    }

    // Edits the stored slot of a handle in place under the lock, as a hostile
    // or careless process could.
    template <typename Edit>
    void edit_slot(int handle, Edit edit) {
        ASSERT_EQ(overlay_table_lock(table), 0);
        edit(table->slots[handle - 1]);
        overlay_table_unlock(table);
    }

    overlay_table *table = reinterpret_cast<overlay_table *>(MAP_FAILED);
    int fd = -1;  // channel 0
    std::vector<overlay_stream_context *> contexts;
};

// White glyphs, no outline, transparent box.
inline void white_glyphs(uint32_t (&colors)[3]) {
    colors[0] = 1;
    colors[1] = 3;
    colors[2] = 3;
}

// A text description of `text` at `font_size` in white glyphs.
inline overlay_text_desc make_text(const std::string &text, int32_t font_size = 32) {
    overlay_text_desc desc{};
    std::strncpy(desc.text, text.c_str(), OVERLAY_TEXT_SIZE - 1);
    desc.font_size = font_size;
    white_glyphs(desc.colors);
    desc.desc.scale = 1.0f;
    return desc;
}

// A 64 x 32 ARGB raw overlay of two buffers at (x, y).
inline overlay_desc raw_desc(int32_t priority, float x = 0, float y = 0) {
    overlay_desc desc{};
    desc.priority = priority;
    desc.width = 64;
    desc.height = 32;
    desc.buffer_count = 2;
    desc.format = OVERLAY_FORMAT_ARGB8888;
    desc.scale = 1.0f;
    desc.position.x = x;
    desc.position.y = y;
    return desc;
}

// A canvas text of `text` at 48 points in white glyphs.
inline overlay_composed_text composed_text(const char *text, float x, float y) {
    overlay_composed_text item{};
    item.position.x = x;
    item.position.y = y;
    std::strcpy(item.text, text);
    item.font_size = 48;
    white_glyphs(item.colors);
    return item;
}

}  // namespace chan_test
