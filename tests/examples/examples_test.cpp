// Every example client runs to its end on the simulated camera beside a
// registry the test made, as the camera's set-up process makes it: it says
// what the driver made, leaves no overlay of its own behind, and leaves the
// registry and the other clients' overlays as it found them.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_start.hpp"
#include "camsim.h"
#include "png_frame.hpp"
#include "raw_overlay.hpp"
#include "table_peek.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

// An example run as an integrator runs it: the driver preloaded.
zt::ProgramRun run(const std::vector<std::string> &args) {
    const zt::ProgramRun o = zt::run_program(args, {std::string("LD_PRELOAD=") + CAMSIM_PRELOAD});
    EXPECT_GE(o.status, 0) << "cannot start " << args[0];
    return o;
}

overlay_text_desc text_desc(const char *words) {
    overlay_text_desc text{};
    std::strncpy(text.text, words, sizeof text.text - 1);
    text.font_size = 48;
    text.colors[0] = OVERLAY_COLOR_WHITE;
    text.colors[1] = OVERLAY_COLOR_BLACK;
    text.colors[2] = OVERLAY_COLOR_TRANSPARENT;
    return text;
}

// The registry with stream 0, and another client's stream text (handle 1,
// registered only, so it has no driver overlay).
class ExamplesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(zt::start_camera({0}));
        overlay_text_desc other = text_desc("Another client");
        ASSERT_EQ(overlay_text_create(&other, 0, 0, 0), 1);
        table_version_ = table_version();
    }
    void TearDown() override {
        // The example destroyed what it made and removed no table.
        EXPECT_EQ(camsim_overlay_count(), 0u);
        EXPECT_EQ(access("/dev/shm/ovl_strm_0", F_OK), 0);
        overlay_entry entry{};
        ASSERT_EQ(zt::peek_under_lock(1, &entry), 0) << "the other client's text is gone";
        EXPECT_STREQ(entry.payload.text.text, "Another client");
        EXPECT_NE(zt::peek_under_lock(2, &entry), 0) << "the example left its overlay behind";
        EXPECT_GT(table_version(), table_version_) << "the example made nothing";
        overlay_deinit();
    }

    static uint32_t table_version() {
        overlay_table *table = overlay_table_map();
        const uint32_t version = table != MAP_FAILED ? table->table_version : 0;
        overlay_table_unmap(table);
        return version;
    }
    uint32_t table_version_ = 0;
};

TEST_F(ExamplesTest, QuickStartDrawsMovesAndResizesARawOverlay) {
    const zt::ProgramRun o = run({QUICK_START});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.out, "libzanthe " + std::string(overlay_version_string()) +
                         "\n"
                         "overlay 2: 640x360, 921600 bytes a buffer\n"
                         "drew 640x360, pitch 2560, 921600 bytes\n"
                         "resized: 460800 bytes a buffer\n"
                         "drew 320x360, pitch 1280, 460800 bytes\n");
    // Two driver overlays (the first and the resized one), one buffer
    // submitted into each, both destroyed.
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_CREATE), 2u);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_SUBMIT), 2u);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_DESTROY), 2u);
}

TEST_F(ExamplesTest, TextClockIsDrawnAgainEverySecond) {
    const zt::ProgramRun o = run({TEXT_CLOCK, "1"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.out.rfind("clock 2: ", 0), 0u) << o.out;
    EXPECT_NE(o.out.find("x61 pixels\n"), std::string::npos) << o.out;
    // Drawn at creation and again at the update.
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_SUBMIT), 2u);
    EXPECT_EQ(run({TEXT_CLOCK, "-1"}).status, 2);
}

TEST_F(ExamplesTest, PictureTakesItsSizeFromTheFile) {
    const struct {
        const char *path;
        int status;
        const char *out;
    } cases[] = {
        {SAMPLE_PICTURE, 0, "picture 2: 192x64 pixels, plain\n"},
        {SAMPLE_SCALABLE, 0, "picture 2: 192x64 pixels, scalable\n"},
        {"/no/such/picture.ovl", 1, ""},
    };
    for (const auto &c : cases) {
        const zt::ProgramRun o = run({PICTURE, c.path});
        EXPECT_EQ(o.status, c.status) << c.path << o.err;
        EXPECT_EQ(o.out, c.out) << c.path;
    }
    // Stream pictures get their driver overlays from the encoder, not here.
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_CREATE), 0u);
}

TEST_F(ExamplesTest, CanvasAddsShowsEditsAndRemovesTexts) {
    const zt::ProgramRun o = run({CANVAS});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.out,
              "canvas 2: items 1 and 2, 2 in all\n"
              "after the edits: 1 in all\n");
}

// The encoder sets up 30 frames for stream 0, where a client shows a blue
// raw overlay and a clock: its frame holds the overlay, and the clock was
// drawn by the encoder's own process.
TEST_F(ExamplesTest, EncoderShowsTheStreamsOverlaysInItsFrame) {
    overlay_desc raw = zt::argb_overlay_desc(64, 32, 100, 50);
    ASSERT_EQ(overlay_create(&raw, 0, 0, 0), 2);
    ASSERT_TRUE(zt::fill_raw_overlay(2, raw.buffer_size, 0xff0000ffu));
    ASSERT_EQ(overlay_set_visibility(2, 1, 0), 0);
    overlay_text_desc clock = text_desc("%H:%M:%S");
    clock.desc.position.x = 0.05f;
    clock.desc.position.y = 0.9f;
    clock.desc.position.coord_type = OVERLAY_COORD_NORMALISED;
    ASSERT_EQ(overlay_text_create(&clock, 0, 0, 0), 3);
    ASSERT_EQ(overlay_set_visibility(3, 1, 0), 0);

    const std::string png = zt::scratch_dir() + "/frame.png";
    const zt::ProgramRun o = run({ENCODER, "30", png});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.out,
              "stream 0: 30 frames at 30 a second, 1 refresh, 2 overlays\n"
              "wrote " +
                  png + " (1920x1080)\n");
    zt::PngFrame frame;
    ASSERT_TRUE(zt::read_png(png, &frame));
    ASSERT_EQ(frame.width, 1920u);
    zt::expect_block(frame, 100, 50, 163, 81, 0xff0000ffu);
    // The clock's overlay was made, drawn and put on the map by the encoder,
    // and gone with its stream context.
    bool drawn_by_encoder = false;
    for (uint32_t i = 0; i < camsim_log_count(); ++i) {
        camsim_request_record record{};
        if (camsim_log_get(i, &record) == 0 && record.pid != getpid() &&
            record.code == CAMSIM_REQ_SUBMIT) {
            drawn_by_encoder = true;
        }
    }
    EXPECT_TRUE(drawn_by_encoder);
    EXPECT_EQ(camsim_overlay_count(), 1u);  // the raw overlay
    ASSERT_EQ(overlay_destroy(2), 0);
    ASSERT_EQ(overlay_destroy(3), 0);
    EXPECT_EQ(run({ENCODER, "0"}).status, 2);
}

// Without a registry an example says who makes one, and makes none itself.
TEST(ExamplesWithoutARegistry, SayWhoMakesIt) {
    ASSERT_EQ(camsim_reset(), 0);
    const struct {
        const char *program;
        const char *name;
        std::vector<std::string> args;
    } examples[] = {
        {QUICK_START, "quick_start", {}},
        {TEXT_CLOCK, "text_clock", {"0"}},
        {PICTURE, "picture", {SAMPLE_PICTURE}},
        {CANVAS, "canvas", {}},
        {ENCODER, "encoder", {"1"}},
    };
    for (const auto &example : examples) {
        std::vector<std::string> args = example.args;
        args.insert(args.begin(), example.program);
        const zt::ProgramRun o = run(args);
        EXPECT_EQ(o.status, 1) << example.name;
        EXPECT_EQ(o.err, std::string(example.name) +
                             ": no overlay registry; make one with \"zanthectl init\"\n");
        EXPECT_NE(access("/dev/shm/ovl_table", F_OK), 0) << example.name;
    }
}

}  // namespace
