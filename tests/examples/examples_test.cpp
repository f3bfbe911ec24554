// Every example client runs to its end on the simulated camera, says what
// the driver made, and leaves no overlay behind.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camsim.h"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

// An example run as an integrator runs it: the driver preloaded.
zt::ProgramRun run(const std::vector<std::string> &args) {
    const zt::ProgramRun o = zt::run_program(args, {std::string("LD_PRELOAD=") + CAMSIM_PRELOAD});
    EXPECT_GE(o.status, 0) << "cannot start " << args[0];
    return o;
}

class ExamplesTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(camsim_reset(), 0); }
    void TearDown() override {
        // Every example destroys what it made and removes the tables.
        EXPECT_EQ(camsim_overlay_count(), 0u);
        EXPECT_NE(access("/dev/shm/ovl_table", F_OK), 0);
    }
};

TEST_F(ExamplesTest, QuickStartDrawsMovesAndResizesARawOverlay) {
    const zt::ProgramRun o = run({QUICK_START});
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out, "libzanthe " + std::string(overlay_version_string()) +
                         "\n"
                         "overlay 1: 640x360, 921600 bytes a buffer\n"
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
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out.rfind("clock 1: ", 0), 0u) << o.out;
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
        {SAMPLE_PICTURE, 0, "picture 1: 192x64 pixels, plain\n"},
        {SAMPLE_SCALABLE, 0, "picture 1: 192x64 pixels, scalable\n"},
        {"/no/such/picture.ovl", 1, ""},
    };
    for (const auto &c : cases) {
        const zt::ProgramRun o = run({PICTURE, c.path});
        EXPECT_EQ(o.status, c.status) << c.path;
        EXPECT_EQ(o.out, c.out) << c.path;
    }
    // Stream pictures get their driver overlays from the encoder, not here.
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_CREATE), 0u);
}

TEST_F(ExamplesTest, CanvasAddsShowsEditsAndRemovesTexts) {
    const zt::ProgramRun o = run({CANVAS});
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out,
              "canvas 1: items 1 and 2, 2 in all\n"
              "after the edits: 1 in all\n");
}

}  // namespace
