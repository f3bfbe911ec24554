// Text overlays: limits, types, source drawing, updates (move, redraw, the
// position ring) and the expansion of modifiers.
#include <sys/mman.h>
#include <syslog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "text_fixture.hpp"
#include "zanthe_test.hpp"

namespace text_test {
namespace {

using zt::LogLine;

// Texts made here get a driver overlay, unlike those made with the arguments 0, 0, 0, which are
// only entries in the table. The call writes the stored description back into desc, so the tests
// read the drawn size from it and pass it on to later updates.
int create_source(overlay_text_desc &desc) {
    return overlay_text_create(&desc, 0, -1, 1);
}

// Font sizes at and beyond the limits, for creation and for update.  The
// limits are the capabilities' own, which the settings file may change; the
// settings are read once per process, so each set of limits runs in a fresh
// child, which names every case that went otherwise.
TEST_F(TextTest, FontSizeLimitsAreInclusiveAndComeFromTheCapabilities) {
    // The second case of a set must be an accepted size, because the child creates its base text
    // with cases[1].
    struct SizeCase {
        int32_t size;
        bool accepted;
    };
    const struct {
        const char *settings;  // null: the built-in limits 16..200
        // Both sides of each limit are tried. The final 16 of the second set was accepted under
        // the built-in limits and must be refused once the file raises the minimum to 20.
        std::vector<SizeCase> cases;
    } limits[] = {
        {nullptr, {{15, false}, {16, true}, {200, true}, {201, false}}},
        {R"({"T1": {"caps": {"max_font_size": 240, "min_font_size": 20}}})",
         {{19, false}, {20, true}, {240, true}, {241, false}, {16, false}}},
    };
    // This has to match the top-level key of the settings text above.
    zt::set_hardware_id("T1");
    for (const auto &set : limits) {
        // The set without a file has to come first, since the file written for a later set is not
        // removed in this loop.
        if (set.settings != nullptr) {
            zt::write_file(zt::settings_path(), set.settings);
        }
        std::string misses;
        const int status = zt::run_in_child_output(
            [&](std::string &out) {
                // A text of an accepted size, updated to each size in turn.
                const int32_t valid = set.cases[1].size;
                overlay_text_desc base = make_text("Size", valid);
                const int updated = overlay_text_create(&base, 0, 0, 0);
                if (updated <= 0) {
                    out += "create at " + std::to_string(valid) + " failed\n";
                    return 1;
                }
                for (const SizeCase &c : set.cases) {
                    overlay_text_desc desc = make_text("Size", c.size);
                    const int created = overlay_text_create(&desc, 0, 0, 0);
                    // An accepted size needs a handle above 0, and a refused one needs exactly
                    // OVERLAY_ERR_INVALID_ARG. Under the built-in limits, size 15 ending in some
                    // other error is therefore reported as a miss too.
                    if (c.accepted ? created <= 0 : created != OVERLAY_ERR_INVALID_ARG) {
                        out += "create " + std::to_string(c.size) + ": " + std::to_string(created) +
                               "\n";
                    }
                    // A second description is built, because the creation above may have written
                    // into the first.
                    overlay_text_desc update = make_text("Size", c.size);
                    const int result = overlay_text_update(updated, &update, 0);
                    if (result != (c.accepted ? 0 : OVERLAY_ERR_INVALID_ARG)) {
                        out += "update " + std::to_string(c.size) + ": " + std::to_string(result) +
                               "\n";
                    }
                }
                // Any message counts as a miss, so sizes out of range must be refused silently.
                for (const LogLine &line : zt::log_lines()) {
                    out += "logged " + line.text;
                }
                return out.empty() ? 0 : 1;
            },
            &misses);
        EXPECT_EQ(misses, "") << (set.settings != nullptr ? set.settings : "built-in limits");
        // The status also catches a child that died from a signal before it could hand back any
        // text.
        EXPECT_EQ(status, 0);
    }
}

TEST_F(TextTest, ModifiersAndScrollingMakeModifiableTexts) {
    // A percent sign is enough even with no letter after it, as in "Load 40%", and so is a hash
    // sign. The last row has neither and becomes modifiable through its scroll speed alone.
    const struct {
        const char *text;
        int32_t scroll_speed;
        uint32_t type;
    } cases[] = {{"Gate 4", 0, OVERLAY_TYPE_TEXT},
                 {"Load 40%", 0, OVERLAY_TYPE_MODIFIABLE_TEXT},
                 {"Camera #n", 0, OVERLAY_TYPE_MODIFIABLE_TEXT},
                 {"Gate 4", -2, OVERLAY_TYPE_MODIFIABLE_TEXT}};
    for (const auto &c : cases) {
        overlay_text_desc desc = make_text(c.text);
        desc.scroll_speed = c.scroll_speed;
        const int handle = overlay_text_create(&desc, 0, 0, 0);
        ASSERT_GT(handle, 0) << c.text;
        EXPECT_EQ(peek(handle).type, c.type) << c.text << " " << c.scroll_speed;
    }
    // The type follows the last update, both ways.
    overlay_text_desc desc = make_text("Plain");
    const int handle = overlay_text_create(&desc, 0, 0, 0);
    std::strcpy(desc.text, "100%");
    ASSERT_EQ(overlay_text_update(handle, &desc, 0), 0);
    EXPECT_EQ(peek(handle).type, static_cast<uint32_t>(OVERLAY_TYPE_MODIFIABLE_TEXT));
    std::strcpy(desc.text, "Plain");
    ASSERT_EQ(overlay_text_update(handle, &desc, 0), 0);
    EXPECT_EQ(peek(handle).type, static_cast<uint32_t>(OVERLAY_TYPE_TEXT));
}

// A text for a stream is laid out and stored, but nothing is drawn at creation. The request sets
// user_buffer to 1 to show that the library replaces it with 0, while the priority of 7 is kept.
TEST_F(TextTest, StreamTextIsRegisteredWithoutDriverOverlay) {
    overlay_text_desc desc = make_text("Entrance\nNorth", 40);
    desc.desc.user_buffer = 1;
    desc.desc.priority = 7;
    const int handle = overlay_text_create(&desc, 0, 0, 0);
    ASSERT_GT(handle, 0);
    const auto [width, height] = text_size("Entrance\nNorth", 40);
    const overlay_entry entry = peek(handle);
    // A kernel_id of 0 stands for no driver overlay. The entry's own width stays 0 as well, while
    // the measured size goes into entry.desc.
    EXPECT_EQ(entry.kernel_id, 0);
    EXPECT_EQ(entry.width, 0u);
    EXPECT_EQ(entry.visible, 0u);
    EXPECT_EQ(entry.stream, 0);
    EXPECT_EQ(entry.desc.width, static_cast<uint32_t>(width));
    EXPECT_EQ(entry.desc.height, static_cast<uint32_t>(height));
    EXPECT_EQ(entry.desc.buffer_count, 1u);
    EXPECT_EQ(entry.desc.user_buffer, 0u);
    EXPECT_EQ(entry.desc.priority, 7);
    EXPECT_STREQ(entry.payload.text.text, "Entrance\nNorth");
    EXPECT_EQ(camsim_overlay_count(), 0u);
    // The caller gets the stored description back.
    EXPECT_EQ(std::memcmp(&desc.desc, &entry.desc, sizeof desc.desc), 0);
    // The comparison spans the whole stored payload, so whatever it holds after the characters
    // must follow desc.text in the same layout.
    EXPECT_EQ(std::memcmp(desc.text, &entry.payload.text, sizeof entry.payload.text), 0);
}

TEST_F(TextTest, SourceTextAppearsInTheComposedFrameAtItsPosition) {
    constexpr uint32_t W = 1920, H = 1080;
    std::vector<uint32_t> plain(W * H), frame(W * H);
    // This frame is taken before the overlay exists, so that pixels outside the text can be
    // compared with it later.
    ASSERT_EQ(camsim_compose_frame(0, 0, W, H, plain.data()), 0);

    overlay_text_desc desc = make_text("Dock 7", 64);  // red on a white box, at (200, 100)
    const int handle = create_source(desc);
    ASSERT_GT(handle, 0);
    const overlay_entry entry = peek(handle);
    ASSERT_GT(entry.kernel_id, 0);
    EXPECT_EQ(camsim_overlay_count(), 1u);
    ASSERT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    ASSERT_EQ(camsim_compose_frame(0, 0, W, H, frame.data()), 0);

    // The driver shows palette entries as its own conversion gives them.
    uint8_t raw[14];
    uint32_t shown_red = 0, shown_white = 0;
    // Palette entries are numbered differently from colour indexes: white is colour 1 but entry 0,
    // while red is 2 in both.
    ASSERT_EQ(camsim_palette_get(1, 2, raw, &shown_red), 0);
    ASSERT_EQ(camsim_palette_get(1, 0, raw, &shown_white), 0);
    // Both colours must be opaque. A translucent one would be mixed with the picture below, and
    // the exact comparisons in the loop would not hold.
    ASSERT_EQ(shown_red >> 24, 0xffu);
    ASSERT_EQ(shown_white >> 24, 0xffu);

    // The size comes from the description that creation wrote back, so the rectangle checked is
    // the one the library laid out.
    const uint32_t left = 200, top = 100, width = desc.desc.width, height = desc.desc.height;
    ASSERT_GT(width, 0u);
    size_t red = 0, white = 0, other = 0;
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            const uint32_t pixel = frame[y * W + x];
            if (x >= left && x < left + width && y >= top && y < top + height) {
                red += pixel == shown_red;
                white += pixel == shown_white;
                other += pixel != shown_red && pixel != shown_white;
            } else {
                // An assertion rather than an expectation stops at the first wrong pixel; the
                // frame has 1920 * 1080 = 2073600 of them.
                ASSERT_EQ(pixel, plain[y * W + x]) << x << "," << y;
            }
        }
    }
    // The glyphs must cover more than a twentieth of the box: for a box of 200 by 60 that is over
    // 600 of 12000 pixels. The white box must outweigh them, and no third colour may appear, which
    // also shows that the transparent outline adds nothing.
    EXPECT_GT(red, static_cast<size_t>(width * height / 20));
    EXPECT_GT(white, red);
    EXPECT_EQ(other, 0u);
    EXPECT_TRUE(zt::log_lines().empty());

    // Destruction removes the driver overlay too.
    EXPECT_EQ(overlay_text_destroy(handle), 0);
    EXPECT_EQ(camsim_overlay_count(), 0u);
}

TEST_F(TextTest, SameTextSizeAndColoursOnlyMoves) {
    overlay_text_desc desc = make_text("Still", 40);
    const int handle = create_source(desc);
    ASSERT_GT(handle, 0);
    const int32_t kernel_id = peek(handle).kernel_id;
    camsim_overlay_info before{};
    ASSERT_EQ(camsim_overlay_get(kernel_id, &before), 0);
    // The requests made by the creation are dropped here, so the counts below belong to the update
    // alone.
    camsim_log_clear();

    desc.desc.position.x = 640;
    desc.desc.position.y = 360;
    ASSERT_EQ(overlay_text_update(handle, &desc, 0), 0);
    // Moving is a single driver request. Fetching or submitting a buffer would mean that the
    // unchanged text had been drawn again.
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_MOVE), 1u);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_CREATE), 0u);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_GET_BUFFER), 0u);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_SUBMIT), 0u);
    camsim_overlay_info after{};
    ASSERT_EQ(camsim_overlay_get(kernel_id, &after), 0);
    EXPECT_EQ(after.submit_count, before.submit_count);
    EXPECT_EQ(after.x, 640);
    EXPECT_EQ(after.y, 360);
    const overlay_entry stored = peek(handle);
    // The same driver overlay stays in use, and the new position also reaches the table, not just
    // the driver.
    EXPECT_EQ(stored.kernel_id, kernel_id);
    EXPECT_EQ(stored.desc.position.x, 640.0f);

    // A move the driver layer refuses is the call's result, and is logged.
    desc.desc.position.x = -8;
    zt::log_clear();
    EXPECT_EQ(overlay_text_update(handle, &desc, 0), OVERLAY_ERR_INVALID_ARG);
    EXPECT_EQ(zt::log_lines().back(),
              (LogLine{LOG_ERR, "libzanthe: Error when updating overlay position -2\n"}));
}

TEST_F(TextTest, ChangingOnlyTheThirdColourRedraws) {
    overlay_text_desc desc = make_text("Box", 40);
    const int handle = create_source(desc);
    ASSERT_GT(handle, 0);
    // The text is made visible first, so that the test can tell whether the replacement takes over
    // that state.
    ASSERT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    const int32_t old_id = peek(handle).kernel_id;
    camsim_log_clear();

    desc.colors[2] = 0;  // black box instead of white
    ASSERT_EQ(overlay_text_update(handle, &desc, 0), 0);
    // A redraw goes into a new driver overlay, which is submitted once, and the old one is then
    // removed. That is why the kernel id changes while the handle stays the same.
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_CREATE), 1u);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_SUBMIT), 1u);
    const overlay_entry stored = peek(handle);
    ASSERT_GT(stored.kernel_id, 0);
    EXPECT_NE(stored.kernel_id, old_id);
    EXPECT_EQ(desc.desc.user_buffer, 0u);
    camsim_overlay_info gone{};
    EXPECT_EQ(camsim_overlay_get(old_id, &gone), -1);
    camsim_overlay_info info{};
    ASSERT_EQ(camsim_overlay_get(stored.kernel_id, &info), 0);
    EXPECT_EQ(info.source_shown, 1u);  // still shown: it was visible
    const std::vector<uint8_t> bytes = read_pal4(stored.kernel_id);
    // The corner pixel belongs to the box and not to a glyph, so it shows the new third colour.
    EXPECT_EQ(pal4_pixel(bytes, info.pitch, 0, 0), 1);  // palette index of colour 0
    EXPECT_EQ(camsim_overlay_count(), 1u);
}

// The ring has ten places. Updates 1 to 10 fill places 0 to 9, and the eleventh overwrites place 0
// and leaves the index at 1. Place i then holds x = i + 1 for i from 1 to 9, and place 0 holds 11.
TEST_F(TextTest, ElevenInPlaceUpdatesWrapTheRing) {
    overlay_text_desc desc = make_text("Ring");
    const int handle = overlay_text_create(&desc, 0, 0, 0);
    ASSERT_GT(handle, 0);
    for (int i = 1; i <= 11; ++i) {
        desc.desc.position.x = static_cast<float>(i);
        desc.desc.position.timestamp[0] = static_cast<uint64_t>(i) * 1000;
        // The final argument of 1 asks for the update in place. The index and the history travel
        // in desc from one call to the next, so the same description has to be passed each time.
        ASSERT_EQ(overlay_text_update(handle, &desc, 1), 0) << i;
    }
    EXPECT_EQ(desc.desc.position_history_index, 1u);
    EXPECT_EQ(desc.desc.position_history[0].x, 11.0f);
    EXPECT_EQ(desc.desc.position_history[0].timestamp[0], 11000u);
    for (int i = 1; i < OVERLAY_POSITION_HISTORY; ++i) {
        EXPECT_EQ(desc.desc.position_history[i].x, static_cast<float>(i + 1)) << i;
    }
    const overlay_entry stored = peek(handle);
    EXPECT_EQ(stored.desc.position_history_index, 1u);
    // The caller's copy and the table must agree on the whole ring, not only on the place written
    // last.
    EXPECT_EQ(std::memcmp(stored.desc.position_history, desc.desc.position_history,
                          sizeof desc.desc.position_history),
              0);

    // An index from the caller outside the ring starts it again.
    desc.desc.position_history_index = 1234;
    // An index of 1234 would point far outside the array. The update writes place 0 instead and
    // leaves the index at 1, as the first update of a new ring does.
    desc.desc.position.x = 99;
    ASSERT_EQ(overlay_text_update(handle, &desc, 1), 0);
    EXPECT_EQ(desc.desc.position_history_index, 1u);
    EXPECT_EQ(desc.desc.position_history[0].x, 99.0f);
}

// The formatter library promises nothing for a null context: only a context
// that init handed out is released, and each exactly once.
TEST_F(TextTest, ExpansionReleasesOnlyTheFormatterContextItGot) {
    char expanded[OVERLAY_TEXT_SIZE];
    formatter_unavailable = true;
    _expand_text(expanded, "%H #x");
    // With no context the template is copied through unchanged, and no release may be attempted.
    EXPECT_STREQ(expanded, "%H #x");
    EXPECT_TRUE(formatter_contexts_released.empty());

    formatter_unavailable = false;
    // The fallback would leave both percent signs standing, so a single one proves that the
    // formatter really ran.
    _expand_text(expanded, "%%");
    EXPECT_STREQ(expanded, "%");
    // One expansion makes one context. The null check matters because two lists that each hold a
    // null would also compare equal.
    ASSERT_EQ(formatter_contexts_made.size(), 1u);
    ASSERT_NE(formatter_contexts_made[0], nullptr);
    EXPECT_EQ(formatter_contexts_released, formatter_contexts_made);
}

TEST_F(TextTest, WithoutFormatterTheTemplateIsDrawnAsWritten) {
    const char *clock = "%H:%M:%S";
    formatter_unavailable = true;
    overlay_text_desc desc = make_text(clock, 40);
    const int handle = create_source(desc);
    ASSERT_GT(handle, 0);
    const overlay_entry stored = peek(handle);
    // The type follows from the characters of the template, so it is the same whether or not the
    // formatter can expand them.
    EXPECT_EQ(stored.type, static_cast<uint32_t>(OVERLAY_TYPE_MODIFIABLE_TEXT));
    const auto [width, height] = text_size(clock, 40);
    EXPECT_EQ(stored.desc.width, static_cast<uint32_t>(width));
    EXPECT_EQ(stored.desc.height, static_cast<uint32_t>(height));

    // The same literal drawn by the renderer directly gives the same pixels.
    overlay_text_desc literal = make_text("literal", 40);
    literal.desc.position.x = 0;
    std::strcpy(literal.text, clock);
    // With the formatter back, the clock template must expand to something else. Otherwise the
    // pixel comparison below could not tell an unexpanded template from an expanded one.
    formatter_unavailable = false;
    char expanded[OVERLAY_TEXT_SIZE];
    _expand_text(expanded, clock);
    EXPECT_STRNE(expanded, clock);
    camsim_overlay_info info{};
    ASSERT_EQ(camsim_overlay_get(stored.kernel_id, &info), 0);
    const std::vector<uint8_t> drawn = read_pal4(stored.kernel_id);
    const uint32_t *palette = nullptr;
    palette_get_default_argb(&palette, nullptr);
    glyphcast_context *context = glyphcast_init(GLYPHCAST_FORMAT_PAL4, 16, 0, palette);
    char **lines = nullptr;
    int32_t count = 0;
    ASSERT_EQ(glyphcast_split_into_lines(&lines, &count, clock), 0);
    glyphcast_shape *shape = glyphcast_create_shape(context, lines, count, 40);
    // Two pixels fit in a byte and an odd width is rounded up: 101 pixels need 51 bytes.
    const uint32_t pitch = static_cast<uint32_t>(width + 1) / 2;
    std::vector<uint8_t> expected(pitch * height);
    ASSERT_EQ(oc_render_text(expected.data(), &literal, context, nullptr, clock, shape), 0);
    for (int32_t y = 0; y < height; ++y) {
        // Rows are compared one at a time, because the driver's pitch may be larger than the
        // packed pitch of the expected drawing. Bytes beyond the packed row are left out.
        ASSERT_EQ(std::memcmp(&drawn[y * info.pitch], &expected[y * pitch], pitch), 0) << y;
    }
    glyphcast_free_shape(shape);
    // The lines and their array belong to the caller, so each line is freed before the array that
    // points to it.
    for (int32_t i = 0; i < count; ++i) {
        free(lines[i]);
    }
    free(lines);
    glyphcast_destroy(context);
}

TEST_F(TextTest, FullTemplatesAreReadAsAtMost512Bytes) {
    // Exactly 512 bytes on the heap, no terminator: a longer read is caught
    // by the address sanitizer.
    char *full = static_cast<char *>(std::malloc(OVERLAY_TEXT_SIZE));
    std::memset(full, 'A', OVERLAY_TEXT_SIZE);
    // The result has to fit in 512 bytes with its terminator, so 511 characters remain of the 512
    // given.
    const std::string cut(OVERLAY_TEXT_SIZE - 1, 'A');
    // Both the formatter and the plain copy used without it have to respect the limit.
    for (bool unavailable : {false, true}) {
        formatter_unavailable = unavailable;
        char expanded[OVERLAY_TEXT_SIZE];
        // The buffer is filled beforehand so that a missing terminator shows up as a wrong string
        // instead of being hidden by a stray zero.
        std::memset(expanded, 'x', sizeof expanded);
        _expand_text(expanded, full);
        EXPECT_EQ(std::string(expanded), cut) << unavailable;
    }
    std::free(full);

    overlay_text_desc desc = make_text("", 16);
    // All 512 bytes are letters, so the description carries no terminator and must still be stored
    // in full.
    std::memset(desc.text, 'i', OVERLAY_TEXT_SIZE);
    const int handle = overlay_text_create(&desc, 0, 0, 0);
    ASSERT_GT(handle, 0);
    const overlay_entry stored = peek(handle);
    EXPECT_EQ(stored.type, static_cast<uint32_t>(OVERLAY_TYPE_TEXT));
    EXPECT_EQ(std::memcmp(stored.payload.text.text, desc.text, OVERLAY_TEXT_SIZE), 0);
    // Compared as 512 bytes with the stored text: unchanged, so nothing is drawn.
    ASSERT_EQ(overlay_text_update(handle, &desc, 0), 0);
    // The percent sign is placed in the very last byte, index 511. Finding it requires the scan
    // for modifiers, and the comparison with the stored text, to cover the whole array.
    desc.text[OVERLAY_TEXT_SIZE - 1] = '%';
    ASSERT_EQ(overlay_text_update(handle, &desc, 0), 0);
    EXPECT_EQ(peek(handle).type, static_cast<uint32_t>(OVERLAY_TYPE_MODIFIABLE_TEXT));
}

TEST_F(TextTest, FailuresReleaseTheDriverOverlayAndLog) {
    // A full table: the source text's driver overlay is destroyed again.
    for (int i = 0; i < OVERLAY_MAX_HANDLES; ++i) {
        overlay_text_desc filler = make_text("filler", 16);
        // The fillers have no driver overlays, so the count of 0 checked further down speaks for
        // the late source text alone.
        ASSERT_GT(overlay_text_create(&filler, 0, 0, 0), 0) << i;
    }
    zt::log_clear();
    overlay_text_desc desc = make_text("late", 40);
    EXPECT_EQ(create_source(desc), OVERLAY_ERR_NO_HANDLES);
    EXPECT_EQ(camsim_overlay_count(), 0u);
    ASSERT_FALSE(zt::log_lines().empty());
    EXPECT_EQ(zt::log_lines().back(),
              (LogLine{LOG_ERR, "libzanthe: Overlay was not added to table\n"}));
    zt::log_clear();

    render_context_unavailable = true;
    EXPECT_EQ(create_source(desc), OVERLAY_ERR_GENERAL);
    // The table is still full at this point, yet the log holds just the renderer's message:
    // creation stops at the context before it tries to add an entry.
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{{LOG_ERR, "libzanthe: Could not init render context\n"}}));
    render_context_unavailable = false;
    zt::log_clear();

    EXPECT_EQ(overlay_text_create(nullptr, 0, 0, 0), OVERLAY_ERR_INVALID_ARG);
    // The table is full, so handle 1 exists and the null description is what gets refused. For the
    // same reason 0 and 101 fail for being out of range and not for naming an empty slot.
    EXPECT_EQ(overlay_text_update(1, nullptr, 0), OVERLAY_ERR_INVALID_ARG);
    EXPECT_EQ(overlay_text_update(0, &desc, 0), OVERLAY_ERR_BAD_HANDLE);
    EXPECT_EQ(overlay_text_update(101, &desc, 0), OVERLAY_ERR_BAD_HANDLE);
}

TEST_F(TextTest, WithoutTheTableCreationLogsAndUpdateDoesNot) {
    // This takes away the table that SetUp made, so both calls below find none to map.
    overlay_deinit();
    zt::log_clear();
    overlay_text_desc desc = make_text("No table");
    EXPECT_EQ(overlay_text_create(&desc, 0, 0, 0), OVERLAY_ERR_GENERAL);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{{LOG_ERR, "libzanthe: Could not map table\n"}}));
    zt::log_clear();
    // An update gives the same error as a creation here but stays silent, so the exact empty log
    // is part of the check.
    EXPECT_EQ(overlay_text_update(1, &desc, 0), OVERLAY_ERR_GENERAL);
    EXPECT_TRUE(zt::log_lines().empty());
}

// A failed split (whose partial lines must still be freed: the leak checker
// sees them otherwise) or layout gives -1 with a message naming the call,
// and leaves the overlay and its driver overlay as they were.
TEST_F(TextTest, LayoutFailuresLogAndChangeNothing) {
    overlay_text_desc desc = make_text("Gate");
    const int handle = create_source(desc);
    ASSERT_GT(handle, 0);
    const overlay_entry before = peek(handle);
    // The text must differ from the stored one. An unchanged text would merely be moved and would
    // never reach the split or the layout.
    std::strcpy(desc.text, "Gate 5");
    // The rows point at the switches themselves, so the loop can turn on one fault at a time and
    // turn it off again before the next.
    const struct {
        bool *fault;
        const char *create_message;
        const char *update_message;
    } cases[] = {
        {&split_fails, "libzanthe: overlay_text_create: Could not split multiline string\n",
         "libzanthe: overlay_text_update: Could not split multiline string\n"},
        {&shape_fails, "libzanthe: Failed to create shape\n",
         "libzanthe: Failed to create shape\n"},
    };
    for (const auto &c : cases) {
        *c.fault = true;
        zt::log_clear();
        overlay_text_desc other = make_text("Other");
        EXPECT_EQ(create_source(other), OVERLAY_ERR_GENERAL);
        // The whole log is compared, so a second message about the same failure would also fail
        // the test.
        EXPECT_EQ(zt::log_lines(), (std::vector<LogLine>{{LOG_ERR, c.create_message}}));
        zt::log_clear();
        EXPECT_EQ(overlay_text_update(handle, &desc, 0), OVERLAY_ERR_GENERAL);
        EXPECT_EQ(zt::log_lines(), (std::vector<LogLine>{{LOG_ERR, c.update_message}}));
        *c.fault = false;
    }
    const overlay_entry after = peek(handle);
    // The entry is compared byte for byte after both failed updates. The single remaining driver
    // overlay shows that neither the failed creations nor the updates left another behind.
    EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
    EXPECT_EQ(camsim_overlay_count(), 1u);
}

TEST_F(TextTest, FailedSourceDrawingLeavesNoDriverOverlay) {
    overlay_text_desc desc = make_text("busy", 40);
    // The simulator is told to fail one buffer request. That failure is used up by the creation
    // below, so the later one with the same description succeeds.
    camsim_fail_next(CAMSIM_REQ_GET_BUFFER, 1, EIO);
    EXPECT_EQ(create_source(desc), OVERLAY_ERR_GENERAL);
    EXPECT_EQ(camsim_overlay_count(), 0u);
    const std::vector<LogLine> lines = zt::log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (LogLine{LOG_ERR, "libzanthe: Could not map overlay buffer\n"}));

    // An update that fails to draw keeps the previous overlay and entry.
    const int handle = create_source(desc);
    ASSERT_GT(handle, 0);
    const overlay_entry before = peek(handle);
    std::strcpy(desc.text, "changed");
    camsim_fail_next(CAMSIM_REQ_GET_BUFFER, 1, EIO);
    EXPECT_EQ(overlay_text_update(handle, &desc, 0), OVERLAY_ERR_GENERAL);
    const overlay_entry after = peek(handle);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
    EXPECT_EQ(camsim_overlay_count(), 1u);

    // A failed submission of the redrawn text: its result, the old overlay kept.
    camsim_fail_next(CAMSIM_REQ_SUBMIT, 1, EIO);
    zt::log_clear();
    EXPECT_EQ(overlay_text_update(handle, &desc, 0), OVERLAY_ERR_GENERAL);
    EXPECT_EQ(zt::log_lines().back(),
              (LogLine{LOG_ERR, "libzanthe: Error when submitting overlay buffer\n"}));
    const overlay_entry kept = peek(handle);
    EXPECT_EQ(std::memcmp(&kept, &before, sizeof before), 0);
    EXPECT_EQ(camsim_overlay_count(), 1u);
    // Removing the kept overlay brings the driver's count back to 0, which the remaining creation
    // checks rely on.
    ASSERT_EQ(overlay_text_destroy(handle), 0);

    // The same at creation.
    camsim_fail_next(CAMSIM_REQ_SUBMIT, 1, EIO);
    zt::log_clear();
    EXPECT_EQ(create_source(desc), OVERLAY_ERR_GENERAL);
    EXPECT_EQ(zt::log_lines().back(),
              (LogLine{LOG_ERR, "libzanthe: Error when submitting overlay buffer\n"}));
    EXPECT_EQ(camsim_overlay_count(), 0u);

    // A text the renderer refuses (no such colour) is still submitted, then
    // its driver overlay is destroyed.
    desc.colors[0] = 7;
    camsim_log_clear();
    zt::log_clear();
    EXPECT_EQ(create_source(desc), OVERLAY_ERR_GENERAL);
    // The messages run from the innermost failure outwards, and both their order and their number
    // are checked.
    EXPECT_EQ(zt::log_lines(), (std::vector<LogLine>{
                                   {LOG_ERR, "libzanthe: Not a valid overlay color\n"},
                                   {LOG_ERR, "libzanthe: Failed to render overlay\n"},
                                   {LOG_ERR, "libzanthe: Could not render text\n"},
                               }));
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_SUBMIT), 1u);
    EXPECT_EQ(camsim_overlay_count(), 0u);

    // A driver buffer one byte short of the drawing is not drawn into.
    desc.colors[0] = kRed;
    // The hook lets the real creation run and then lowers the size in the entry by one, so the
    // library believes the buffer is too small while the simulated driver's own buffer is
    // unchanged. A failed creation is passed on untouched. The hook stays in place until TearDown
    // removes it.
    zt::hook_overlay_create([](overlay_entry *entry, int fd, zt::OverlayCreate create) {
        const int created = create(entry, fd);
        if (created >= 0) {
            entry->desc.buffer_size -= 1;
        }
        return created;
    });
    camsim_log_clear();
    zt::log_clear();
    EXPECT_EQ(create_source(desc), OVERLAY_ERR_GENERAL);
    EXPECT_EQ(zt::log_lines().back(), (LogLine{LOG_ERR, "libzanthe: Could not render text\n"}));
    // As with the refused colour, the buffer is submitted although drawing failed, and the driver
    // overlay is destroyed afterwards.
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_SUBMIT), 1u);
    EXPECT_EQ(camsim_overlay_count(), 0u);
}

}  // namespace
}  // namespace text_test
