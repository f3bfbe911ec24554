// The demo as the README's first command runs it, for two seconds: every
// process does its part, and the frames show each stream at its own size
// with the overlays where the clients put them.
#include <png.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zanthe_test.hpp"

namespace {

struct Png {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> argb;  // 0xAARRGGBB
    uint32_t at(uint32_t x, uint32_t y) const { return argb[static_cast<size_t>(y) * width + x]; }
};

Png read_png(const std::string &path) {
    Png png;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        ADD_FAILURE() << path << ": " << image.message;
        return png;
    }
    image.format = PNG_FORMAT_BGRA;
    png.width = image.width;
    png.height = image.height;
    png.argb.resize(static_cast<size_t>(image.width) * image.height);
    EXPECT_NE(png_image_finish_read(&image, nullptr, png.argb.data(), 0, nullptr), 0);
    return png;
}

std::string read_all(const std::string &path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(Demo, RunsEveryProcessAndWritesBothStreams) {
    const std::string out = zt::scratch_dir() + "/demo";
    const zt::ProgramRun run =
        zt::run_program({ZANTHE_DEMO, "--seconds", "2", "--out", out, "--samples", SAMPLES_DIR});
    const std::string &printed = run.out;
    ASSERT_EQ(run.status, 0) << printed << run.err;

    EXPECT_NE(printed.find("zanthe-demo: encoder set up 120 frames (60 per stream, 2 streams) at "
                           "30 frames a second\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("zanthe-demo: per-frame set-up cost p50 "), std::string::npos);
    EXPECT_NE(printed.find(", failed 0\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("zanthe-demo: contact sheet: " + out + "/contact-sheet.png\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(
        printed.find("zanthe-demo: preview (open it in a browser): " + out + "/preview.html\n"),
        std::string::npos);

    // Every sixth frame of each stream, listed for the sheet and the page.
    std::istringstream list(read_all(out + "/frames.tsv"));
    int listed = 0;
    for (std::string line; std::getline(list, line);) {
        ++listed;
    }
    EXPECT_EQ(listed, 20);
    const std::string page = read_all(out + "/preview.html");
    EXPECT_NE(page.find("stream0: \"stream0/frame-00054.png\""), std::string::npos);
    EXPECT_NE(page.find("stream1: \"stream1/frame-00054.png\""), std::string::npos);

    // One second in: stream 0 shows the raw level meter its client draws
    // (frame colour 0xff30c0ff at 1560,560 + 1); stream 1 does not have it.
    const Png big = read_png(out + "/stream0/frame-00030.png");
    ASSERT_EQ(big.width, 1920u);
    ASSERT_EQ(big.height, 1080u);
    EXPECT_EQ(big.at(1561, 561), 0xff30c0ffu);
    EXPECT_EQ(big.at(1561, 561 + 96), 0xff0000c0u);  // just below it: the blue bar
    const Png small = read_png(out + "/stream1/frame-00030.png");
    ASSERT_EQ(small.width, 640u);
    ASSERT_EQ(small.height, 360u);
    EXPECT_EQ(small.at(520, 200), 0xff0000c0u);  // the blue bar, nothing over it

    const Png sheet = read_png(out + "/contact-sheet.png");
    EXPECT_EQ(sheet.width, 1328u);
    EXPECT_EQ(sheet.height, 1668u);
}

}  // namespace
