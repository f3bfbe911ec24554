#include "encoder_fixture.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace enc_test {

std::vector<int32_t> shape_font_sizes;
bool render_text_fails = false;
overlay_table *watched_table = nullptr;
std::vector<bool> destroyed_under_lock;

void probes_clear() {
    shape_font_sizes.clear();
    watched_table = nullptr;
    destroyed_under_lock.clear();
    zt::hook_overlay_create(nullptr);
    render_text_fails = false;
}

void EncoderTest::SetUp() {
    probes_clear();
    open_library(1);
}

void EncoderTest::TearDown() {
    destroy_contexts();
    // Nulls watched_table before the library closes, so a destroy call during closing does not
    // query that table's lock.
    probes_clear();
    close_library();
}

overlay_stream_context *EncoderTest::make_context(uint32_t width, uint32_t height, uint32_t channel,
                                                  uint32_t filter) {
    return keep(overlay_stream_context_create(fd, channel, 0, 2, width, height, 0, 0, filter));
}

int EncoderTest::show_raw(int32_t priority) {
    overlay_desc desc = chan_test::raw_desc(priority);
    const int handle = overlay_create(&desc, 0, -1, 0);
    EXPECT_GT(handle, 0);
    EXPECT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    return handle;
}

int EncoderTest::show_entry(uint32_t type, int32_t priority, int32_t stream, const char *text) {
    overlay_entry entry{};
    entry.type = type;
    entry.channel = 0;
    entry.stream = stream;
    entry.desc.priority = priority;
    entry.desc.scale = 1.0f;
    entry.desc.buffer_count = 1;
    // Copies one byte less than the limit; the zeroed entry supplies the terminator when a long
    // text is cut.
    std::strncpy(entry.payload.text.text, text, OVERLAY_TEXT_SIZE - 1);
    entry.payload.text.font_size = 32;
    entry.payload.text.colors[0] = 1;
    entry.payload.text.colors[1] = 3;
    entry.payload.text.colors[2] = 3;
    int handle = -1;
    EXPECT_EQ(overlay_table_lock(table), 0);
    handle = overlay_table_create_overlay(table, &entry);
    EXPECT_GT(handle, 0);
    // Creating and showing are two writes under one lock, so no other lock holder sees the entry
    // between them.
    entry.visible = 1;
    overlay_entry previous{};
    EXPECT_EQ(overlay_table_update_overlay(table, handle, &entry, &previous, 0), 0);
    overlay_table_unlock(table);
    return handle;
}

}  // namespace enc_test

using namespace enc_test;

// The library calls these through its dynamic symbol table, so the
// definitions of this program come first; each forwards to the real one.
extern "C" {

glyphcast_shape *glyphcast_create_shape(glyphcast_context *context, char **lines, int32_t count,
                                        int32_t font_size) {
    // Looked up once, on the first call. Calling the function by its plain name here would recurse
    // into this definition.
    static const auto next =
        zt::real<glyphcast_shape *(*)(glyphcast_context *, char **, int32_t, int32_t)>(
            "glyphcast_create_shape");
    shape_font_sizes.push_back(font_size);
    return next(context, lines, count, font_size);
}

int oc_overlay_destroy(const overlay_entry *entry, int fd) {
    static const auto next = zt::real<int (*)(const overlay_entry *, int)>("oc_overlay_destroy");
    if (watched_table != nullptr) {
        // Sampled before forwarding, so it shows the lock as the caller held it.
        destroyed_under_lock.push_back(zt::lock_is_held(watched_table));
    }
    return next(entry, fd);
}

int oc_render_text(void *buffer, const overlay_text_desc *text_desc, glyphcast_context *context,
                   const overlay_stream_context *stream_context, const char *text,
                   glyphcast_shape *shape) {
    static const auto next =
        zt::real<int (*)(void *, const overlay_text_desc *, glyphcast_context *,
                         const overlay_stream_context *, const char *, glyphcast_shape *)>(
            "oc_render_text");
    if (render_text_fails) {
        return -1;
    }
    return next(buffer, text_desc, context, stream_context, text, shape);
}

}  // extern "C"
