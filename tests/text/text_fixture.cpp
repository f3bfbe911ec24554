/*
 * Places a wrapper in front of five formatter and renderer functions, so that a test can make some
 * of them fail and see what passed through them. A wrapper looks at its switch in text_test or
 * records the call there, and otherwise hands on to the next definition found with dlsym. SetUp
 * puts these globals back before it restarts the simulator and the library, so nothing carries
 * over between tests. The helpers at the end build descriptions, measure layouts and read pixels
 * back from the simulated driver.
 */
#include "text_fixture.hpp"

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "phrasemill.h"
#include "table_fixture.hpp"
#include "zanthe_test.hpp"

namespace text_test {
bool formatter_unavailable = false;
std::vector<const void *> formatter_contexts_made;
std::vector<const void *> formatter_contexts_released;
bool render_context_unavailable = false;
bool split_fails = false;
bool shape_fails = false;
std::vector<float> canvas_scales;
}  // namespace text_test

// Interposed over the stand-ins (the library reaches them through dynamic
// linking, so the program's own definitions come first).
extern "C" phrasemill_context *phrasemill_init(const void *config) {
    // A refused call returns before anything is recorded, so formatter_contexts_made lists just
    // what the real function returned.
    if (text_test::formatter_unavailable) {
        return nullptr;
    }
    using init_fn = phrasemill_context *(*)(const void *);
    // RTLD_NEXT skips this program's own definition; a plain lookup by name could find this
    // wrapper again and recurse without end. The static keeps the address, so the lookup runs
    // once.
    static const auto real = reinterpret_cast<init_fn>(dlsym(RTLD_NEXT, "phrasemill_init"));
    phrasemill_context *context = real(config);
    text_test::formatter_contexts_made.push_back(context);
    return context;
}

extern "C" void phrasemill_exit(phrasemill_context *context) {
    // The pointer is noted before the real release and is kept for comparison; after the next call
    // it must not be dereferenced.
    text_test::formatter_contexts_released.push_back(context);
    using exit_fn = void (*)(phrasemill_context *);
    static const auto real = reinterpret_cast<exit_fn>(dlsym(RTLD_NEXT, "phrasemill_exit"));
    real(context);
}

extern "C" glyphcast_context *glyphcast_init(int32_t format, int32_t palette_size,
                                             int32_t first_index, const uint32_t *palette) {
    if (text_test::render_context_unavailable) {
        return nullptr;
    }
    using init_fn = glyphcast_context *(*)(int32_t, int32_t, int32_t, const uint32_t *);
    static const auto real = reinterpret_cast<init_fn>(dlsym(RTLD_NEXT, "glyphcast_init"));
    return real(format, palette_size, first_index, palette);
}

extern "C" int32_t glyphcast_split_into_lines(char ***lines, int32_t *count, const char *text) {
    if (text_test::split_fails) {
        *lines = static_cast<char **>(std::calloc(2, sizeof(char *)));
        (*lines)[0] = strdup("half");
        (*lines)[1] = strdup("done");
        *count = 2;
        // The lines, their array and the count are already filled in when the error is returned.
        // They come from calloc and strdup, so the caller can release them with free as it does
        // real lines.
        return -1;
    }
    using split_fn = int32_t (*)(char ***, int32_t *, const char *);
    static const auto real =
        reinterpret_cast<split_fn>(dlsym(RTLD_NEXT, "glyphcast_split_into_lines"));
    return real(lines, count, text);
}

extern "C" glyphcast_shape *glyphcast_create_shape(glyphcast_context *context, char **lines,
                                                   int32_t count, int32_t font_size) {
    if (text_test::shape_fails) {
        return nullptr;
    }
    using shape_fn = glyphcast_shape *(*)(glyphcast_context *, char **, int32_t, int32_t);
    static const auto real = reinterpret_cast<shape_fn>(dlsym(RTLD_NEXT, "glyphcast_create_shape"));
    return real(context, lines, count, font_size);
}

extern "C" int32_t glyphcast_render_in_buffer(glyphcast_context *context, void *buffer,
                                              int32_t width, int32_t height, int32_t bits_per_pixel,
                                              const glyphcast_element *elements,
                                              const uint8_t *used, const uint8_t *visible,
                                              float scale) {
    using render_fn =
        int32_t (*)(glyphcast_context *, void *, int32_t, int32_t, int32_t,
                    const glyphcast_element *, const uint8_t *, const uint8_t *, float);
    static const auto real =
        reinterpret_cast<render_fn>(dlsym(RTLD_NEXT, "glyphcast_render_in_buffer"));
    // Recorded before drawing, so a drawing that fails still counts.
    text_test::canvas_scales.push_back(scale);
    return real(context, buffer, width, height, bits_per_pixel, elements, used, visible, scale);
}

namespace text_test {

// The switches go first, because a test that stopped at a failed assertion may have left one on
// and overlay_init should not run under it. The log is cleared last, so a test starts without
// messages from the setup.
void TextTest::SetUp() {
    formatter_unavailable = false;
    formatter_contexts_made.clear();
    formatter_contexts_released.clear();
    render_context_unavailable = false;
    split_fails = false;
    shape_fails = false;
    zt::hook_overlay_create(nullptr);
    canvas_scales.clear();
    ASSERT_EQ(camsim_reset(), 0);
    ASSERT_EQ(overlay_init(nullptr), 0);
    ASSERT_EQ(overlay_add_stream(0), 0);
    zt::log_clear();
}

// A test may have called overlay_deinit itself, so this can be the second call in a row.
void TextTest::TearDown() {
    overlay_deinit();
    zt::hook_overlay_create(nullptr);
}

// A text of the full array size is copied whole and then has no terminator; a shorter one is ended
// by the zeroed description. The colours are glyphs, outline and box, in that order.
overlay_text_desc make_text(const std::string &text, int32_t font_size) {
    overlay_text_desc desc{};
    std::memcpy(desc.text, text.data(), std::min(text.size(), sizeof desc.text));
    desc.font_size = font_size;
    desc.colors[0] = kRed;
    desc.colors[1] = kTransparent;
    desc.colors[2] = kWhite;
    desc.desc.position.x = 200;
    desc.desc.position.y = 100;
    return desc;
}

overlay_entry peek(int32_t handle) {
    return zt::stored_entry(handle);
}

// This goes through the wrappers above, so the renderer switches must be off when it is called.
std::pair<int32_t, int32_t> text_size(const std::string &text, int32_t font_size) {
    const uint32_t *palette = nullptr;
    palette_get_default_argb(&palette, nullptr);
    glyphcast_context *context = glyphcast_init(GLYPHCAST_FORMAT_PAL4, 16, 0, palette);
    char **lines = nullptr;
    int32_t count = 0;
    EXPECT_EQ(glyphcast_split_into_lines(&lines, &count, text.c_str()), 0);
    glyphcast_shape *shape = glyphcast_create_shape(context, lines, count, font_size);
    EXPECT_NE(shape, nullptr);
    const std::pair<int32_t, int32_t> size{shape->text_width, shape->text_height};
    glyphcast_free_shape(shape);
    for (int32_t i = 0; i < count; ++i) {
        free(lines[i]);
    }
    free(lines);
    glyphcast_destroy(context);
    return size;
}

// The size is asked of the driver first, and a short read fails the test.
std::vector<uint8_t> read_pal4(uint32_t kernel_id) {
    camsim_overlay_info info{};
    EXPECT_EQ(camsim_overlay_get(kernel_id, &info), 0);
    std::vector<uint8_t> bytes(info.buffer_size);
    EXPECT_EQ(camsim_overlay_read(kernel_id, -1, 0, bytes.data(), info.buffer_size),
              static_cast<int>(info.buffer_size));
    return bytes;
}

// Two pixels share a byte, the even x in the high half. With a pitch of 100, pixel (5, 2) is the
// low half of byte 2 * 100 + 2 = 202. A position past the end makes at() throw.
uint8_t pal4_pixel(const std::vector<uint8_t> &bytes, uint32_t pitch, uint32_t x, uint32_t y) {
    const uint8_t byte = bytes.at(y * pitch + x / 2);
    return (x % 2 == 0) ? byte >> 4 : byte & 0x0f;
}

}  // namespace text_test
