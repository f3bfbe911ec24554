// zanthe-camera's web page and JSON API driven by Node's test runner against
// a camera on loopback: the API against its OpenAPI file, an expired
// session, and the page in Debian's headless Chromium (playwright-core,
// installed into the build tree with `npm ci` from the pinned lock file).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_process.hpp"
#include "node_packages.hpp"
#include "zanthe_test.hpp"

namespace {

const std::vector<std::string> kBlackSource = {"--source",
                                               "videotestsrc pattern=black is-live=true"};

class WebTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { EXPECT_TRUE(zt::install_node_packages(WEB_NODE_DIR, NPM)); }

    // Runs one script of the tests against `camera`; its run.
    zt::ProgramRun node(const zt::CameraProcess &camera, const std::string &script) {
        const std::string output = WEB_OUTPUT_DIR;
        std::filesystem::create_directories(output);
        return zt::run_program(
            {NODE, std::string(WEB_TEST_DIR) + "/" + script},
            {"ZANTHE_WEB_URL=http://127.0.0.1:" + std::to_string(camera.http_port()),
             "ZANTHE_RTSP1=" + camera.rtsp_uri(1), std::string("ZANTHE_ADMIN=") + zt::kCameraAdmin,
             std::string("ZANTHE_ADMIN_PASSWORD=") + zt::kCameraAdminPassword,
             std::string("ZANTHE_VIEWER=") + zt::kCameraViewer,
             std::string("ZANTHE_VIEWER_PASSWORD=") + zt::kCameraViewerPassword,
             std::string("ZANTHE_OPENAPI=") + WEB_OPENAPI, std::string("ZANTHECTL=") + ZANTHECTL,
             std::string("ZANTHE_NODE_DIR=") + WEB_NODE_DIR, "ZANTHE_OUTPUT=" + output,
             std::string("CHROMIUM=") + CHROMIUM, std::string("FFMPEG=") + FFMPEG});
    }
};

TEST_F(WebTest, ApiAnswersAsDescribedAndRefusalsChangeNothing) {
    auto camera = std::make_unique<zt::CameraProcess>(ZANTHE_CAMERA, kBlackSource);
    ASSERT_TRUE(camera->ready()) << camera->out() << camera->err();
    const zt::ProgramRun run = node(*camera, "api_test.mjs");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(camera->stop(), 0) << camera->err();
}

TEST_F(WebTest, ExpiredSessionIsRefused) {
    setenv("ZANTHE_CAMERA_SESSION_SECONDS", "2", 1);
    auto camera = std::make_unique<zt::CameraProcess>(ZANTHE_CAMERA, kBlackSource);
    unsetenv("ZANTHE_CAMERA_SESSION_SECONDS");
    ASSERT_TRUE(camera->ready()) << camera->out() << camera->err();
    const zt::ProgramRun run = node(*camera, "expired_test.mjs");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(camera->stop(), 0) << camera->err();
}

TEST_F(WebTest, PageInChromiumPlacesDragsHidesAndRemovesAText) {
    auto camera = std::make_unique<zt::CameraProcess>(ZANTHE_CAMERA, kBlackSource);
    ASSERT_TRUE(camera->ready()) << camera->out() << camera->err();
    const zt::ProgramRun run = node(*camera, "page_test.mjs");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::printf("%s", run.out.c_str());
    EXPECT_EQ(camera->stop(), 0) << camera->err();
}

}  // namespace
