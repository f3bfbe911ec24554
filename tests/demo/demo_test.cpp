// The demo as the README's first command runs it, for two seconds: every
// process does its part, the encoder pipeline writes both streams as mp4
// and PNG, and the frames show each stream at its own size with the
// overlays where the clients put them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "png_frame.hpp"
#include "zanthe_test.hpp"

namespace {

using Png = zt::PngFrame;

Png read_png(const std::string &path) {
    Png png;
    EXPECT_TRUE(zt::read_png(path, &png)) << path << " is no readable PNG";
    return png;
}

// The share of a region's pixels whose brightest channel lies in 160..205:
// the test picture's top bars are of channels 0 and 255 only, and 255 under
// the source clock's shaded box (black, alpha 0x49) is 182.
double shaded_share(const Png &png, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
    int count = 0;
    for (uint32_t y = top; y < bottom; ++y) {
        for (uint32_t x = left; x < right; ++x) {
            const uint32_t p = png.at(x, y);
            const uint32_t brightest = std::max({(p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff});
            count += brightest >= 160 && brightest <= 205 ? 1 : 0;
        }
    }
    return static_cast<double>(count) / ((right - left) * (bottom - top));
}

bool near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(static_cast<int>((a >> shift) & 0xff) -
                     static_cast<int>((b >> shift) & 0xff)) > tolerance) {
            return false;
        }
    }
    return true;
}

off_t file_size(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

TEST(Demo, RunsEveryProcessAndWritesBothStreams) {
    const std::string out = zt::scratch_dir() + "/demo";
    const zt::ProgramRun run =
        zt::run_program({ZANTHE_DEMO, "--seconds", "2", "--out", out, "--samples", SAMPLES_DIR});
    const std::string &printed = run.out;
    ASSERT_EQ(run.status, 0) << printed << run.err;

    EXPECT_NE(printed.find("zanthe-demo: encoded 60 frames of each stream at 30 frames a second: " +
                           out + "/stream0.mp4 (1920x1080) " + out + "/stream1.mp4 (640x360)\n"),
              std::string::npos)
        << printed;
    for (const char *element :
         {"zantheoverlay, stream 0", "zantheoverlay, stream 1", "camsimblend, stream 0",
          "camsimblend, stream 1", "camsimblend, source picture"}) {
        EXPECT_NE(printed.find(std::string("zanthe-demo: ") + element + ": per frame p50 "),
                  std::string::npos)
            << printed;
    }
    EXPECT_NE(printed.find("; 60 frames set up, 0 failed\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("; overlays changed in "), std::string::npos) << printed;
    EXPECT_NE(printed.find("zanthe-demo: contact sheet: " + out + "/contact-sheet.png\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(
        printed.find("zanthe-demo: preview (open it in a browser): " + out + "/preview.html\n"),
        std::string::npos);
    // The encoded videos (their decoded frames are checked with the element).
    EXPECT_GT(file_size(out + "/stream0.mp4"), 20000);
    EXPECT_GT(file_size(out + "/stream1.mp4"), 5000);

    // Every sixth frame of each stream, listed for the sheet and the page.
    std::istringstream list(zt::file_bytes(out + "/frames.tsv"));
    int listed = 0;
    for (std::string line; std::getline(list, line);) {
        ++listed;
    }
    EXPECT_EQ(listed, 20);
    const std::string page = zt::file_bytes(out + "/preview.html");
    EXPECT_NE(page.find("stream0: \"stream0/frame-00054.png\""), std::string::npos);
    EXPECT_NE(page.find("stream1: \"stream1/frame-00054.png\""), std::string::npos);
    EXPECT_NE(page.find("<a href=\"stream1.mp4\">video</a>"), std::string::npos);

    // One second in: stream 0 shows the raw level meter its client draws
    // (frame colour 0xff30c0ff at 1560,560 + 1).
    const Png big = read_png(out + "/stream0/frame-00030.png");
    ASSERT_EQ(big.width, 1920u);
    ASSERT_EQ(big.height, 1080u);
    EXPECT_TRUE(near(big.at(1561, 561), 0xff30c0ffu, 8)) << std::hex << big.at(1561, 561);
    const Png small = read_png(out + "/stream1/frame-00030.png");
    ASSERT_EQ(small.width, 640u);
    ASSERT_EQ(small.height, 360u);
    // The source clock, burnt into the source picture before the split,
    // shows in both streams, shrunk with the picture in stream 1: its
    // shaded box over the bars (32,24 .. 746,78 of the source), and below
    // it the bars as they are.
    EXPECT_GT(shaded_share(big, 40, 30, 730, 72), 0.5);
    EXPECT_LT(shaded_share(big, 40, 100, 730, 140), 0.05);
    EXPECT_GT(shaded_share(small, 14, 10, 243, 24), 0.5);
    EXPECT_LT(shaded_share(small, 14, 34, 243, 46), 0.05);

    const Png sheet = read_png(out + "/contact-sheet.png");
    EXPECT_EQ(sheet.width, 1328u);
    EXPECT_EQ(sheet.height, 1668u);
}

// --help answers before anything is built or run, with the live mode and
// the verbose flag.
TEST(Demo, HelpNamesTheLiveModeAndVerbose) {
    const zt::ProgramRun run = zt::run_program({ZANTHE_DEMO, "--help"});
    ASSERT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("  --live "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  -v, --verbose  the library's messages on standard error too\n"),
              std::string::npos);
    const zt::ProgramRun both = zt::run_program({ZANTHE_DEMO, "--live", "--seconds", "3"});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("zanthe-demo: --live runs until interrupted: no --seconds\n"),
              std::string::npos)
        << both.err;
}

// With --verbose, which the launcher hands to every process it starts, the
// library's own messages reach standard error under the demo's name; without
// it they go to the system log only.  (A client without a registry: the
// library says why its call fails.)
TEST(Demo, VerboseShowsTheLibrarysMessages) {
    for (const bool verbose : {true, false}) {
        std::vector<std::string> args = {
            ZANTHE_DEMO, "client", "texts",           "--seconds", "2",        "--start",
            "1",         "--out",  zt::scratch_dir(), "--samples", SAMPLES_DIR};
        if (verbose) {
            args.emplace_back("--verbose");
        }
        const zt::ProgramRun run = zt::run_program(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("zanthe-demo texts: overlay_text_create failed: -1"),
                  std::string::npos)
            << run.err;
        const bool logged =
            run.err.find("]: libzanthe: Could not map table\n") != std::string::npos;
        EXPECT_EQ(logged, verbose) << run.err;
        if (verbose) {
            EXPECT_EQ(run.err.rfind("zanthe-demo[", 0), 0u) << run.err;
        }
    }
}

}  // namespace

namespace {

// The mp4 files in `folder`, by name.
std::vector<std::string> mp4_files(const std::string &folder) {
    const zt::ProgramRun ls = zt::run_program({"/bin/ls", folder});
    std::vector<std::string> files;
    std::istringstream names(ls.out);
    for (std::string name; std::getline(names, name);) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mp4") == 0) {
            files.push_back(name);
        }
    }
    return files;
}

// Live, Ctrl-C after `seconds`, with `options`.
zt::ProgramRun live_for(const char *seconds, const std::string &out,
                        std::vector<std::string> options) {
    std::vector<std::string> args = {
        "/usr/bin/timeout", "--preserve-status", "-s", "INT", seconds, ZANTHE_DEMO, "--live"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--out", out, "--samples", SAMPLES_DIR});
    return zt::run_program(args);
}

// A live view records nothing unless asked; a recording keeps a bounded
// ring of files a stream and says when it starts writing over the oldest.
TEST(Demo, LiveRecordsOnlyWhenAskedAndThenARingOfFiles) {
    const std::string watched = zt::scratch_dir() + "/watched";
    const zt::ProgramRun watch = live_for("3", watched, {});
    ASSERT_EQ(watch.status, 0) << watch.out << watch.err;
    EXPECT_NE(watch.out.find(
                  "zanthe-demo: not recording (--record keeps the last 300 s of each stream)\n"),
              std::string::npos)
        << watch.out;
    EXPECT_NE(watch.out.find(" frames of each stream at 30 frames a second (not recorded)\n"),
              std::string::npos)
        << watch.out;
    EXPECT_EQ(mp4_files(watched), std::vector<std::string>{});

    // Five files of one second each: after about seven seconds of frames
    // the first is written again.
    const std::string recorded = zt::scratch_dir() + "/recorded";
    const zt::ProgramRun record = live_for("10", recorded, {"--record-seconds", "5"});
    ASSERT_EQ(record.status, 0) << record.out << record.err;
    EXPECT_NE(record.out.find("zanthe-demo: recording the last 5 s of each stream: " + recorded +
                              "/stream0-00.mp4 .. " + recorded + "/stream0-04.mp4, " + recorded +
                              "/stream1-00.mp4 .. " + recorded + "/stream1-04.mp4\n"),
              std::string::npos)
        << record.out;
    for (const char *stream : {"0", "1"}) {
        EXPECT_NE(record.err.find(std::string("zanthe-demo: stream ") + stream +
                                  ": the recording keeps its last 5 s: from now on the oldest of "
                                  "its 5 files is written again (first " +
                                  recorded + "/stream" + stream + "-00.mp4)\n"),
                  std::string::npos)
            << record.err;
    }
    EXPECT_EQ(mp4_files(recorded),
              (std::vector<std::string>{"stream0-00.mp4", "stream0-01.mp4", "stream0-02.mp4",
                                        "stream0-03.mp4", "stream0-04.mp4", "stream1-00.mp4",
                                        "stream1-01.mp4", "stream1-02.mp4", "stream1-03.mp4",
                                        "stream1-04.mp4"}));
    EXPECT_GT(file_size(recorded + "/stream0-02.mp4"), 20000);
    const std::string page = zt::file_bytes(recorded + "/live.html");
    EXPECT_NE(page.find("recorded in stream1-00.mp4 .. stream1-04.mp4, the oldest written again"),
              std::string::npos);
}

TEST(Demo, RecordingOptionsGoWithTheLiveMode) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--record"},
         "zanthe-demo: --record, --record-seconds and --no-record go with --live (the demo's "
         "own run always writes one mp4 file a stream)\n"},
        {{"--live", "--record-seconds", "4"},
         "zanthe-demo: bad value for --record-seconds: '4' (a whole number 5..3600)\n"},
        {{"--live", "--no-record", "--record-seconds", "60"},
         "zanthe-demo: --record-seconds records: not with --no-record\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {ZANTHE_DEMO};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const zt::ProgramRun run = zt::run_program(args);
        EXPECT_EQ(run.status, 2) << c.args.back();
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
    }
}

}  // namespace
