// Stream texts: modifiable text contexts, the layout at the stream's size,
// the stream's own text overlays and texts drawn into memory.
#include <glib.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "encoder_fixture.hpp"

using namespace enc_test;

namespace {

// Colours of make_text() as the renderer gets them.
constexpr uint32_t kArgbWhite = 0xffffffffu, kArgbClear = 0x00000000u;
// The same two colours as palette indices: a PAL4 context is handed these where an ARGB32 one gets
// the full colour.
constexpr uint32_t kPalWhite = 0, kPalClear = 5;

// What draw_direct() hands back as the reference. The sizes are those of the text, while `bytes`
// covers the whole drawing area, so `bytes` can be longer than the text needs. All of it stays
// zero or empty when no shape could be made, so tests check `bytes` for emptiness before
// comparing.
struct Drawing {
    int32_t text_width = 0;
    int32_t text_height = 0;
    std::vector<uint8_t> bytes;
};

// A renderer context of `format` with the default palette, destroyed with
// its owner.
struct RenderContextOwner {
    // Owned here and destroyed once by the destructor. Hand on the pointer, not a copy of the
    // owner, since a copy would destroy it a second time.
    glyphcast_context *context;
    explicit RenderContextOwner(int32_t format) {
        const uint32_t *palette = nullptr;
        // The palette is only lent: nothing here frees it.
        palette_get_default_argb(&palette, nullptr);
        context = glyphcast_init(format, 16, 0, palette);
    }
    ~RenderContextOwner() { glyphcast_destroy(context); }
};

// `text` drawn straight by the renderer at `font_size`, in `format`, into a
// buffer of `bytes_per_area_pixel` bytes per pixel of the drawing area.
Drawing draw_direct(int32_t format, const char *text, int32_t font_size, uint32_t glyph,
                    uint32_t clear, size_t bytes_per_area_pixel) {
    RenderContextOwner render(format);
    glyphcast_context *context = render.context;
    char **lines = nullptr;
    int32_t count = 0;
    // The split allocates the array and each of its lines, so both levels are freed at the end of
    // this function.
    EXPECT_EQ(glyphcast_split_into_lines(&lines, &count, text), 0);
    glyphcast_shape *shape = glyphcast_create_shape(context, lines, count, font_size);
    Drawing drawing;
    if (shape != nullptr) {
        drawing.text_width = shape->text_width;
        drawing.text_height = shape->text_height;
        // Zero-filled, so bytes the renderer leaves alone compare as 0. An area of 10 x 5 at 4
        // bytes a pixel gives 200 bytes.
        drawing.bytes.assign(static_cast<size_t>(shape->area_width) *
                                 static_cast<size_t>(shape->area_height) * bytes_per_area_pixel,
                             0);
        EXPECT_EQ(glyphcast_render(context, drawing.bytes.data(), glyph, clear, clear, shape), 0);
    }
    // The shape goes before the lines it was made from, and the render context goes last, when
    // `render` leaves scope.
    glyphcast_free_shape(shape);
    for (int32_t i = 0; i < count; ++i) {
        std::free(lines[i]);
    }
    std::free(lines);
    return drawing;
}

// A text the library drew into memory, freed with its owner.
using MemoryDrawing = std::unique_ptr<void, decltype(&std::free)>;
// Asks for slot 0 in ARGB8888. A null `text` draws the text held in `desc`, and a refused drawing
// gives an empty pointer, for which std::free is not called.
MemoryDrawing draw_in_memory(overlay_stream_context *context, overlay_text_desc *desc,
                             const char *text) {
    return {overlay_render_text_ext(context, desc, text, OVERLAY_FORMAT_ARGB8888, 0), &std::free};
}

}  // namespace

// Mode 1 scales the size by the stream's smaller side over 1080 and drops the fraction, then the
// result is held within 16 to 200. For 1280 x 720, 40 becomes 26.67 and is laid out at 26. For
// 3840 x 2160, 150 becomes 300 and is cut to 200.
TEST_F(EncoderTest, FontSizesAreFittedToTheStream) {
    const struct {
        int32_t size;
        // Mode 1 scales with the picture. The rows with 0 and 2 expect `size` itself, only held
        // within the limits.
        uint32_t mode;
        uint32_t width;
        uint32_t height;
        int32_t laid_out;
    } cases[] = {
        {40, 1, 1280, 720, 26},                             // 40 x 0.6666667
        {40, 1, 3840, 2160, 80},                            // smaller side twice 1080
        {40, 1, 1080, 1920, 40},                            // smaller side 1080
        {20, 1, 1280, 720, 16},                             // 13 raised to the minimum
        {150, 1, 3840, 2160, 200}, {40, 1, 0, 1080, 16},    // no picture: the minimum
        {10, 0, 1280, 720, 16},    {40, 2, 1280, 720, 40},  // other modes are only fitted
        {250, 0, 1280, 720, 200},  {0x7fffffff, 1, 0xffffffffu, 0xffffffffu, 200},
    };
    RenderContextOwner render(GLYPHCAST_FORMAT_PAL4);
    for (const auto &c : cases) {
        // The fixture records each size a shape is laid out at. Clearing it per row lets the check
        // below demand exactly one layout, at exactly this size.
        shape_font_sizes.clear();
        glyphcast_shape *shape =
            _text_to_shape(render.context, "Gate", c.size, c.mode, c.width, c.height);
        EXPECT_NE(shape, nullptr) << c.size;
        glyphcast_free_shape(shape);
        EXPECT_EQ(shape_font_sizes, std::vector<int32_t>{c.laid_out}) << c.size << " " << c.width;
    }
    // Raising or cutting a size is ordinary work and leaves nothing in the log.
    EXPECT_TRUE(zt::log_lines().empty());
}

// With the limits crossed, 40 is raised to 50 and then cut to 30. Applying the maximum first would
// end at 50, so the order of the two steps decides the result.
TEST_F(EncoderTest, MinimumAboveMaximumLaysOutAtTheMaximum) {
    // The settings are keyed by hardware id, so this must match the "E1" key written next.
    zt::set_hardware_id("E1");
    zt::write_file(zt::settings_path(),
                   R"({"E1": {"caps": {"max_font_size": 30, "min_font_size": 50}}})");
    // A separate process keeps the odd limits it reads out of this one. The outcome comes back as
    // the exit status, because an expectation failing in the child would not count here.
    const int status = zt::run_in_child([] {
        RenderContextOwner render(GLYPHCAST_FORMAT_PAL4);
        shape_font_sizes.clear();
        glyphcast_free_shape(_text_to_shape(render.context, "Gate", 40, 0, 1920, 1080));
        return shape_font_sizes == std::vector<int32_t>{30} ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

// A null text makes the line split fail. The empty size record shows that the layout step is not
// reached after that.
TEST_F(EncoderTest, FailedSplitIsLoggedAndMakesNoShape) {
    RenderContextOwner render(GLYPHCAST_FORMAT_PAL4);
    EXPECT_EQ(_text_to_shape(render.context, nullptr, 32, 0, 1920, 1080), nullptr);
    EXPECT_TRUE(shape_font_sizes.empty());
    EXPECT_EQ(zt::log_lines(),
              (std::vector<zt::LogLine>{
                  {LOG_ERR, "libzanthe: _text_to_shape: Could not split multiline string\n"}}));
}

// Contexts are kept in a hash table by handle and made on first use. The format counts only when a
// context is made: asking again for handle 4 with another format returns the first one unchanged.
TEST_F(EncoderTest, OneModifiableTextContextPerHandle) {
    overlay_stream_context *context = make_context();
    o_modifiable_text_context *first = _get_modifiable_text_context(context, 4, OVERLAY_FORMAT_R4);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(_get_modifiable_text_context(context, 4, OVERLAY_FORMAT_ARGB8888), first);
    EXPECT_EQ(g_hash_table_size(context->text_contexts), 1u);
    // A fresh context carries the stream's descriptor but no overlay yet, which is what an id of 0
    // stands for.
    EXPECT_EQ(first->fd, fd);
    EXPECT_EQ(first->overlay_id, 0);
    EXPECT_EQ(first->last_area, 0u);
    EXPECT_EQ(first->history_index, 0u);
    // Still the format of the first request, although ARGB8888 was asked for in between.
    EXPECT_EQ(glyphcast_get_format(first->render_context), GLYPHCAST_FORMAT_PAL4);
    // All 512 bytes are compared, not just the first, so leftovers behind a terminator would be
    // noticed too.
    const char zero[512] = {};
    EXPECT_EQ(std::memcmp(first->last_text, zero, sizeof zero), 0);

    EXPECT_NE(_get_modifiable_text_context(context, 5, OVERLAY_FORMAT_R4), first);
    EXPECT_EQ(g_hash_table_size(context->text_contexts), 2u);
    // Nothing but a handle names an overlay.
    EXPECT_EQ(_get_modifiable_text_context(context, 0, OVERLAY_FORMAT_R4), nullptr);
    // Handles 0 and 101 are both turned away before anything is stored, so the table keeps its two
    // entries, and no line is logged.
    EXPECT_EQ(_get_modifiable_text_context(context, 101, OVERLAY_FORMAT_R4), nullptr);
    EXPECT_EQ(g_hash_table_size(context->text_contexts), 2u);
    EXPECT_TRUE(zt::log_lines().empty());
}

// A context that cannot be made must not be stored either: a null kept under handle 4 would be
// found by the next lookup.
TEST_F(EncoderTest, FailedModifiableTextContextIsLoggedTwice) {
    overlay_stream_context *context = make_context();
    // Overlay format 2 has no render format.
    EXPECT_EQ(_get_modifiable_text_context(context, 4, OVERLAY_FORMAT_R8), nullptr);
    const zt::LogLine line{LOG_ERR,
                           "libzanthe: Could not allocate memory for modifiable text context\n"};
    // One failing call writes the same line twice, and both are expected.
    EXPECT_EQ(zt::log_lines(), (std::vector<zt::LogLine>{line, line}));
    EXPECT_EQ(g_hash_table_size(context->text_contexts), 0u);
}

// The text context owns the driver overlay named by its `overlay_id`, so destroying the context
// must send exactly one destroy request for that id.
TEST_F(EncoderTest, DestroyingAModifiableTextContextTakesItsOverlay) {
    o_modifiable_text_context *text_context =
        o_modifiable_text_context_create(static_cast<uint32_t>(fd), OVERLAY_FORMAT_R4);
    ASSERT_NE(text_context, nullptr);
    // The overlay is made by hand with just a type, a size and one buffer, since only its driver
    // id matters here.
    overlay_entry entry{};
    entry.type = OVERLAY_TYPE_MODIFIABLE_TEXT;
    entry.desc.buffer_count = 1;
    entry.desc.width = 16;
    entry.desc.height = 16;
    ASSERT_EQ(oc_overlay_create(&entry, fd), 0);
    // From here on the context is responsible for the overlay, and the test does not destroy it
    // itself.
    text_context->overlay_id = entry.kernel_id;
    // Drops the requests made while creating the overlay, so that record 0 below is the first one
    // sent by the destruction.
    camsim_log_clear();
    o_modifiable_text_context_destroy(text_context);
    EXPECT_EQ(camsim_overlay_count(), 0u);
    camsim_request_record record{};
    ASSERT_EQ(camsim_log_count(), 1u);
    ASSERT_EQ(camsim_log_get(0, &record), 0);
    EXPECT_EQ(record.code, CAMSIM_REQ_DESTROY);
    EXPECT_EQ(record.argument, static_cast<uint64_t>(entry.kernel_id));
    // A null context is accepted and must simply return.
    o_modifiable_text_context_destroy(nullptr);
}

// The slot's handle is checked before anything is drawn. An index that names no slot, an empty
// slot and a handle outside the valid range all give null and the same warning, which names the
// index and not the handle.
TEST_F(EncoderTest, TextInMemoryNeedsAFilledSlot) {
    overlay_stream_context *context = make_context();
    show_entry(OVERLAY_TYPE_TEXT);
    // Loads the shown entry into slot 0. Slot 1 stays empty, which the third row relies on.
    ASSERT_EQ(overlay_get_entries(context), 1);
    overlay_text_desc desc = make_text("Gate");
    const struct {
        int32_t index;
        // Slot 0 is not put back afterwards. That is harmless because these rows come last and
        // each writes its own handle.
        bool set_handle;  // slot 0 given `handle` first
        int32_t handle;
    } cases[] = {{8, false, 0}, {-1, false, 0}, {1, false, 0},  // slot 1 left empty: -6
                 {0, true, -6}, {0, true, 0},   {0, true, 101}};
    for (const auto &c : cases) {
        if (c.set_handle) {
            context->overlay_handles[0] = c.handle;
        }
        zt::log_clear();
        EXPECT_EQ(
            overlay_render_text_ext(context, &desc, nullptr, OVERLAY_FORMAT_ARGB8888, c.index),
            nullptr)
            << c.index << " " << c.handle;
        EXPECT_EQ(zt::log_lines(),
                  (std::vector<zt::LogLine>{{LOG_WARNING, "libzanthe: Invalid handle for overlay " +
                                                              std::to_string(c.index) + "\n"}}))
            << c.index << " " << c.handle;
    }
    // Every refusal above came before a text context was made, so none is left behind in the
    // table.
    EXPECT_EQ(g_hash_table_size(context->text_contexts), 0u);
    // Without a stream context there is no slot to look in, and the result is null again.
    EXPECT_EQ(overlay_render_text_ext(nullptr, &desc, nullptr, OVERLAY_FORMAT_ARGB8888, 0),
              nullptr);
}

// A text passed in replaces the template held by the overlay, and the size follows the stream: 60
// x 720 / 1080 = 40. The comparison is byte for byte with the renderer's own output.
TEST_F(EncoderTest, TextInMemoryDrawsTheGivenText) {
    overlay_stream_context *context = make_context(1280, 720);
    show_entry(OVERLAY_TYPE_MODIFIABLE_TEXT, 0, -1, "Load %d");
    ASSERT_EQ(overlay_get_entries(context), 1);
    // This description is both input and output: the size and mode set on it steer the layout, and
    // the call writes format, width and height back into it.
    overlay_info info = overlay_stream_context_get_overlay_info(context->local_overlays, 0);
    ASSERT_NE(info.text_desc, nullptr);
    info.text_desc->font_size = 60;
    info.text_desc->font_size_mode = 1;
    info.text_desc->colors[1] = 3;

    const MemoryDrawing buffer = draw_in_memory(context, info.text_desc, "Load 99");
    ASSERT_NE(buffer.get(), nullptr);
    // 60 at 720 lines is 40.
    const Drawing expected =
        draw_direct(GLYPHCAST_FORMAT_ARGB32, "Load 99", 40, kArgbWhite, kArgbClear, 4);
    ASSERT_FALSE(expected.bytes.empty());
    EXPECT_EQ(std::memcmp(buffer.get(), expected.bytes.data(), expected.bytes.size()), 0);
    // Guards the comparison above: if the template produced the same bytes, a match would not show
    // which text was drawn.
    const Drawing template_drawing =
        draw_direct(GLYPHCAST_FORMAT_ARGB32, "Load %d", 40, kArgbWhite, kArgbClear, 4);
    EXPECT_NE(template_drawing.bytes, expected.bytes);
    // The description still says R4, although the memory was drawn as ARGB8888.
    EXPECT_EQ(info.text_desc->desc.format, static_cast<uint32_t>(OVERLAY_FORMAT_R4));
    EXPECT_EQ(info.text_desc->desc.width, static_cast<uint32_t>(expected.text_width));
    EXPECT_EQ(info.text_desc->desc.height, static_cast<uint32_t>(expected.text_height));
    // Drawing into memory makes a text context for the entry's handle, just as
    // _get_modifiable_text_context() does.
    EXPECT_EQ(g_hash_table_size(context->text_contexts), 1u);
    EXPECT_TRUE(zt::log_lines().empty());
}

// Drawing into memory reuses the text context of the overlay's handle. If one was already made for
// R4, the pixels come out as palette indices even though ARGB8888 is asked for.
TEST_F(EncoderTest, TextInMemoryKeepsTheFormatOfAnEarlierContext) {
    overlay_stream_context *context = make_context();
    const int handle = show_entry(OVERLAY_TYPE_TEXT, 0, -1, "Dock");
    ASSERT_EQ(overlay_get_entries(context), 1);
    // Must come before the drawing, which would otherwise make the context itself, in the format
    // it asks for.
    ASSERT_NE(_get_modifiable_text_context(context, handle, OVERLAY_FORMAT_R4), nullptr);
    overlay_info info = overlay_stream_context_get_overlay_info(context->local_overlays, 0);

    // With no text given, the overlay's own "Dock" is drawn.
    const MemoryDrawing buffer = draw_in_memory(context, info.text_desc, nullptr);
    ASSERT_NE(buffer.get(), nullptr);
    // Four bytes per pixel are compared although the palette drawing needs fewer: the buffer is
    // sized for the requested format, and the rest of it must be zero.
    const Drawing expected =
        draw_direct(GLYPHCAST_FORMAT_PAL4, "Dock", 32, kPalWhite, kPalClear, 4);
    ASSERT_FALSE(expected.bytes.empty());
    EXPECT_EQ(std::memcmp(buffer.get(), expected.bytes.data(), expected.bytes.size()), 0);
}

TEST_F(EncoderTest, TextInMemoryWithoutARenderContextIsRefused) {
    overlay_stream_context *context = make_context();
    show_entry(OVERLAY_TYPE_TEXT);
    ASSERT_EQ(overlay_get_entries(context), 1);
    overlay_info info = overlay_stream_context_get_overlay_info(context->local_overlays, 0);
    // A context whose render format cannot draw (overlay format 2).
    EXPECT_EQ(overlay_render_text_ext(context, info.text_desc, nullptr, OVERLAY_FORMAT_R8, 0),
              nullptr);
    const zt::LogLine line{LOG_ERR,
                           "libzanthe: Could not allocate memory for modifiable text context\n"};
    // Exactly the two lines of the failed context: the drawing call adds none of its own.
    EXPECT_EQ(zt::log_lines(), (std::vector<zt::LogLine>{line, line}));
}

// Gives each test a 1280 x 720 stream and a text entry "Dock 7" of size 48 in mode 1, which is
// laid out at 48 x 720 / 1080 = 32. `text_desc` is a view into `entry` and not a second
// description, so a change through one shows in the other.
class StreamTextOverlayTest : public EncoderTest {
  protected:
    void SetUp() override {
        EncoderTest::SetUp();
        context = make_context(1280, 720);
        entry = std::make_unique<overlay_entry>();
        entry->type = OVERLAY_TYPE_TEXT;
        entry->visible = 1;
        overlay_text_desc desc = make_text("Dock 7", 48);
        desc.font_size_mode = 1;
        // The description is copied in two pieces, the common part and then everything from `text`
        // on. The cast below reads both as one overlay_text_desc, which needs the payload to
        // follow `desc` in the entry with the same layout.
        std::memcpy(&entry->desc, &desc.desc, sizeof desc.desc);
        std::memcpy(&entry->payload.text, desc.text, sizeof(overlay_text_part));
        text_desc = reinterpret_cast<overlay_text_desc *>(&entry->desc);
    }

    overlay_stream_context *context = nullptr;
    // `text_desc` points into this object, so replacing the entry would leave that pointer
    // dangling.
    std::unique_ptr<overlay_entry> entry;
    overlay_text_desc *text_desc = nullptr;
    // Made while the fixture is constructed, so it exists before SetUp() runs and outlives
    // TearDown().
    RenderContextOwner render{GLYPHCAST_FORMAT_PAL4};
};

// The whole path in one call: lay out, create the driver overlay, draw into its buffer, submit it
// and fill in the entry. The result is compared with a direct drawing of the same text.
TEST_F(StreamTextOverlayTest, MakesAndDrawsTheOverlayAtTheStreamsSize) {
    int32_t id = 0;
    ASSERT_EQ(_create_text_overlay(fd, render.context, context, text_desc, entry.get(), &id), 0);
    EXPECT_GT(id, 0);
    EXPECT_EQ(entry->kernel_id, id);
    // 48 at 720 lines is 32.
    const Drawing expected =
        draw_direct(GLYPHCAST_FORMAT_PAL4, "Dock 7", 32, kPalWhite, kPalClear, 1);
    camsim_overlay_info info{};
    ASSERT_EQ(camsim_overlay_get(static_cast<uint32_t>(id), &info), 0);
    EXPECT_EQ(info.width, static_cast<uint32_t>(expected.text_width));
    EXPECT_EQ(info.height, static_cast<uint32_t>(expected.text_height));
    EXPECT_EQ(info.driver_format, static_cast<uint32_t>(CAMSIM_FMT_R4));
    // A still text needs one buffer. It has been submitted once and none is still handed out, so
    // the creation leaves no buffer behind.
    EXPECT_EQ(info.buffer_count, 1u);
    EXPECT_EQ(info.submit_count, 1u);
    EXPECT_EQ(info.buffers_handed_out, 0u);
    std::vector<uint8_t> shown(info.buffer_size);
    ASSERT_EQ(camsim_overlay_read(static_cast<uint32_t>(id), -1, 0, shown.data(), info.buffer_size),
              static_cast<int>(info.buffer_size));
    // Two pixels share a byte and a line is rounded up to whole bytes: 33 pixels take (33 + 1) / 2
    // = 17. Only this part is compared, because the driver's buffer may be larger.
    const size_t drawn = (static_cast<size_t>(expected.text_width) + 1) / 2 *
                         static_cast<size_t>(expected.text_height);
    ASSERT_LE(drawn, shown.size());
    EXPECT_EQ(std::memcmp(shown.data(), expected.bytes.data(), drawn), 0);

    EXPECT_EQ(entry->width, static_cast<uint32_t>(expected.text_width));
    EXPECT_EQ(entry->height, static_cast<uint32_t>(expected.text_height));
    EXPECT_EQ(entry->desc.width, static_cast<uint32_t>(expected.text_width));
    EXPECT_EQ(entry->desc.buffer_count, 1u);
    EXPECT_EQ(entry->desc.scale, 1.0f);
    EXPECT_EQ(entry->channel, 0u);
    EXPECT_EQ(entry->stream, 0);
    EXPECT_TRUE(zt::log_lines().empty());
}

// Each row leaves out one argument and expects the message naming it. The empty request log shows
// that the check comes before the driver is asked for anything.
TEST_F(StreamTextOverlayTest, NeedsEveryArgument) {
    int32_t id = 0;
    const struct {
        glyphcast_context *render;
        overlay_text_desc *desc;
        overlay_entry *entry;
        int32_t *id;
        const char *message;
    } cases[] = {
        {nullptr, text_desc, entry.get(), &id, "libzanthe: render_context must be provided\n"},
        {render.context, text_desc, nullptr, &id, "libzanthe: ovl_meta must be provided\n"},
        {render.context, nullptr, entry.get(), &id, "libzanthe: ovl_text must be provided\n"},
        {render.context, text_desc, entry.get(), nullptr, "libzanthe: ovl_id must not be null\n"},
    };
    for (const auto &c : cases) {
        zt::log_clear();
        EXPECT_EQ(_create_text_overlay(fd, c.render, context, c.desc, c.entry, c.id),
                  OVERLAY_ERR_INVALID_ARG);
        EXPECT_EQ(zt::log_lines(), (std::vector<zt::LogLine>{{LOG_ERR, c.message}}));
    }
    EXPECT_EQ(camsim_log_count(), 0u);
}

TEST_F(StreamTextOverlayTest, CreationThatNeedsNoDrawingFetchesNoBuffer) {
    zt::hook_overlay_create(zt::report_after_creation(3));
    entry->desc.position.timestamp[1] = 77;
    overlay_text_desc separate = make_text("Gate 12", 48);
    int32_t id = 0;
    ASSERT_EQ(_create_text_overlay(fd, render.context, context, &separate, entry.get(), &id), 0);
    EXPECT_GT(id, 0);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_GET_BUFFER), 0u);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_SUBMIT), 0u);
    EXPECT_EQ(camsim_overlay_count(), 1u);
    // The description is the entry's now, with the drawn size.
    EXPECT_STREQ(entry->payload.text.text, "Gate 12");
    EXPECT_EQ(entry->desc.width, separate.desc.width);
    EXPECT_EQ(entry->desc.position.timestamp[1], 0u);
    camsim_overlay_info info{};
    ASSERT_EQ(camsim_overlay_get(static_cast<uint32_t>(id), &info), 0);
    EXPECT_EQ(info.width, separate.desc.width);
    EXPECT_EQ(info.height, separate.desc.height);
}

TEST_F(StreamTextOverlayTest, TimestampedPositionIsTriedAfterTheDrawing) {
    // A non-zero timestamp asks for a timed position. Where that is not supported only a warning
    // is logged, and the creation still succeeds with its overlay in place.
    text_desc->desc.position.timestamp[0] = 5;
    int32_t id = 0;
    ASSERT_EQ(_create_text_overlay(fd, render.context, context, text_desc, entry.get(), &id), 0);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<zt::LogLine>{{LOG_WARNING,
                                         "libzanthe: o_set_overlay_position_ts: not supported for "
                                         "Korrin 8\n"}}));
}

// An overlay that could not be drawn would show whatever its driver buffer
// held: it is destroyed, and the entry names no overlay.
TEST_F(StreamTextOverlayTest, UndrawnOverlayIsDestroyed) {
    const struct {
        const char *what;
        bool render_fails;
        bool no_buffer;
        std::vector<zt::LogLine> log;
    } cases[] = {
        {"drawing fails", true, false, {{LOG_ERR, "libzanthe: Could not render text\n"}}},
        {"no free buffer", false, true, {}},
    };
    for (const auto &c : cases) {
        // Set on every round, so the first row's failure is switched off again before the second
        // row tests the missing buffer alone.
        render_text_fails = c.render_fails;
        if (c.no_buffer) {
            // Only the next buffer request fails, with EAGAIN. This path is expected to log
            // nothing.
            ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_GET_BUFFER, 1, EAGAIN), 0);
        }
        zt::log_clear();
        camsim_log_clear();
        // A value the function would not produce, to show that the output stays untouched on
        // failure.
        int32_t id = -5;
        EXPECT_EQ(_create_text_overlay(fd, render.context, context, text_desc, entry.get(), &id),
                  -1)
            << c.what;
        EXPECT_EQ(id, -5) << c.what;
        EXPECT_EQ(entry->kernel_id, 0) << c.what;
        EXPECT_EQ(camsim_overlay_count(), 0u) << c.what;
        // One destroy request together with no overlay left proves that it was created first and
        // then taken away, not that creation was skipped.
        EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_DESTROY), 1u) << c.what;
        EXPECT_EQ(zt::log_lines(), c.log) << c.what;
    }
}

TEST_F(StreamTextOverlayTest, FailedCreationIsLoggedAndReturned) {
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_CREATE, 1, EINVAL), 0);
    int32_t id = 0;
    EXPECT_EQ(_create_text_overlay(fd, render.context, context, text_desc, entry.get(), &id), -1);
    const std::vector<zt::LogLine> log = zt::log_lines();
    // Must stop the test here, because back() on an empty vector is undefined. Only the last line
    // is compared, so lines logged before it are allowed.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), (zt::LogLine{LOG_ERR, "libzanthe: Could not create overlay buffer\n"}));
    EXPECT_EQ(camsim_overlay_count(), 0u);
}

// A render context that draws more bytes a pixel than a text overlay's
// 4-bit buffer holds is a failed drawing, not a write past the buffer.
TEST_F(StreamTextOverlayTest, DrawingLargerThanTheBufferIsRefused) {
    RenderContextOwner argb(GLYPHCAST_FORMAT_ARGB32);
    int32_t id = 0;
    // ARGB32 needs 32 bits a pixel where the buffer has 4, eight times too much. The outcome
    // matches a renderer failure: the same log line, no overlay left and no id in the entry.
    EXPECT_EQ(_create_text_overlay(fd, argb.context, context, text_desc, entry.get(), &id), -1);
    EXPECT_EQ(entry->kernel_id, 0);
    EXPECT_EQ(camsim_overlay_count(), 0u);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<zt::LogLine>{{LOG_ERR, "libzanthe: Could not render text\n"}}));
}
