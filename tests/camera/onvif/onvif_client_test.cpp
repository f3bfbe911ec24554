// zanthe-camera driven by an ONVIF client nobody here wrote (the npm package
// "onvif", installed into the build tree with `npm ci` from the pinned lock
// file): profiles and the stream address, a text OSD and a clock OSD made,
// one moved, listed, one deleted, each step checked in a frame decoded from
// the RTSP stream; a wrong password gets NotAuthorized; after SIGKILL the
// camera shows the same OSDs under the same tokens again.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "camera_process.hpp"
#include "camsim.h"
#include "node_packages.hpp"
#include "stream_client.hpp"
#include "zanthe_test.hpp"

namespace {

const std::vector<std::string> kBlackSource = {"--source",
                                               "videotestsrc pattern=black is-live=true"};

struct Rect {
    uint32_t x0, y0, x1, y1;
};

// Pixels of the white text in `r` (the source is black).
int bright_pixels(const zt::DecodedFrame &frame, const Rect &r) {
    int bright = 0;
    for (uint32_t y = r.y0; y < r.y1 && y < frame.height; ++y) {
        for (uint32_t x = r.x0; x < r.x1 && x < frame.width; ++x) {
            const uint32_t rgb = frame.at(x, y);
            bright += ((rgb >> 16) & 0xff) > 200 && ((rgb >> 8) & 0xff) > 200 && (rgb & 0xff) > 200;
        }
    }
    return bright;
}

// Which pixels of `r` are bright.
std::vector<bool> bright_mask(const zt::DecodedFrame &frame, const Rect &r) {
    std::vector<bool> mask;
    for (uint32_t y = r.y0; y < r.y1 && y < frame.height; ++y) {
        for (uint32_t x = r.x0; x < r.x1 && x < frame.width; ++x) {
            const uint32_t rgb = frame.at(x, y);
            mask.push_back(((rgb >> 16) & 0xff) > 200 && ((rgb >> 8) & 0xff) > 200 &&
                           (rgb & 0xff) > 200);
        }
    }
    return mask;
}

// Where the OSDs of the walk are in stream 0 (1920x1080).
const Rect kTextAtUpperLeft = {96, 54, 420, 140};  // Custom -0.9, 0.9
const Rect kTextAtCentre = {960, 540, 1284, 626};  // Custom 0, 0
const Rect kClockAtLowerRight = {1380, 1010, 1920, 1080};

class OnvifClientTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { EXPECT_TRUE(zt::install_node_packages(ONVIF_NODE_DIR, NPM)); }

    // One client step; its JSON line.
    zt::ProgramRun client(int port, const std::string &user, const std::string &password,
                          const std::vector<std::string> &action, bool digest = false) {
        std::vector<std::string> args = {NODE, std::string(ONVIF_NODE_DIR) + "/onvif_client.js",
                                         std::to_string(port), user, password};
        args.insert(args.end(), action.begin(), action.end());
        return zt::run_program(args, {std::string("NODE_PATH=") + ONVIF_NODE_DIR + "/node_modules",
                                      std::string("ONVIF_AUTH=") + (digest ? "digest" : "wss")});
    }

    // Frames of stream 0 until `done` holds for one (at most 6 pulls).
    template <typename Check>
    bool frame_shows(const zt::CameraProcess &camera, Check done, std::string *last) {
        for (int attempt = 0; attempt < 6; ++attempt) {
            zt::DecodedFrame frame;
            std::string error;
            if (!zt::pull_rtsp_frame(camera.rtsp_uri(0), zt::kCameraAdmin, zt::kCameraAdminPassword,
                                     3, 15, &frame, &error)) {
                *last = error;
                continue;
            }
            if (done(frame)) {
                return true;
            }
            *last = "text " + std::to_string(bright_pixels(frame, kTextAtUpperLeft)) + ", centre " +
                    std::to_string(bright_pixels(frame, kTextAtCentre)) + ", clock " +
                    std::to_string(bright_pixels(frame, kClockAtLowerRight));
        }
        return false;
    }
};

std::string token_in(const std::string &json) {
    const std::string key = "\"token\":\"";
    const size_t at = json.find(key);
    if (at == std::string::npos) {
        return "";
    }
    return json.substr(at + key.size(), json.find('"', at + key.size()) - at - key.size());
}

TEST_F(OnvifClientTest, ClientPlacesMovesAndDeletesOsdsSeenInTheStream) {
    ASSERT_EQ(camsim_reset(), 0);
    std::filesystem::remove_all(zt::scratch_dir() + "/camera-state");  // no OSDs of before
    auto camera = std::make_unique<zt::CameraProcess>(ZANTHE_CAMERA, kBlackSource);
    ASSERT_TRUE(camera->ready()) << camera->out() << camera->err();
    const int port = camera->http_port();
    const std::string admin = zt::kCameraAdmin, password = zt::kCameraAdminPassword;
    std::string seen;

    zt::ProgramRun run = client(port, admin, password, {"profiles"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out,
              "{\"profiles\":[\"Profile_0\",\"Profile_1\"],\"source\":"
              "\"VideoSourceConfig_0\",\"uri\":\"" +
                  camera->rtsp_uri(0) + "\"}\n");
    ASSERT_TRUE(frame_shows(
        *camera,
        [](const zt::DecodedFrame &f) {
            return bright_pixels(f, kTextAtUpperLeft) == 0 &&
                   bright_pixels(f, kClockAtLowerRight) == 0;
        },
        &seen))
        << seen;

    run = client(port, admin, password, {"create-text", "ZANTHE", "-0.9", "0.9"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string text = token_in(run.out);
    EXPECT_EQ(text, "OSD_1") << run.out;
    ASSERT_TRUE(frame_shows(
        *camera, [](const zt::DecodedFrame &f) { return bright_pixels(f, kTextAtUpperLeft) > 300; },
        &seen))
        << seen;

    run = client(port, admin, password, {"create-clock"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string clock = token_in(run.out);
    EXPECT_EQ(clock, "OSD_2") << run.out;
    ASSERT_TRUE(frame_shows(
        *camera,
        [](const zt::DecodedFrame &f) {
            return bright_pixels(f, kClockAtLowerRight) > 300 &&
                   bright_pixels(f, kTextAtUpperLeft) > 300;
        },
        &seen))
        << seen;

    // The clock ticks: its seconds change within 3 s of frames.
    {
        zt::DecodedFrame first, later;
        std::string error;
        ASSERT_TRUE(
            zt::pull_rtsp_frame(camera->rtsp_uri(0), admin, password, 3, 15, &first, &error))
            << error;
        bool ticked = false;
        for (int attempt = 0; attempt < 6 && !ticked; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ASSERT_TRUE(
                zt::pull_rtsp_frame(camera->rtsp_uri(0), admin, password, 3, 15, &later, &error))
                << error;
            // A new digit, not the encoder's noise at the glyphs' edges.
            const std::vector<bool> a = bright_mask(first, kClockAtLowerRight);
            const std::vector<bool> b = bright_mask(later, kClockAtLowerRight);
            int changed = 0;
            for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
                changed += a[i] != b[i];
            }
            ticked = changed > 100;
        }
        EXPECT_TRUE(ticked);
    }

    run = client(port, admin, password, {"move", text, "ZANTHE", "0", "0"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(frame_shows(
        *camera,
        [](const zt::DecodedFrame &f) {
            return bright_pixels(f, kTextAtCentre) > 300 && bright_pixels(f, kTextAtUpperLeft) == 0;
        },
        &seen))
        << seen;

    run = client(port, admin, password, {"list"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out,
              "{\"osds\":[{\"token\":\"OSD_1\",\"position\":\"Custom\",\"text\":"
              "\"ZANTHE\"},{\"token\":\"OSD_2\",\"position\":\"LowerRight\",\"text\":"
              "\"yyyy-MM-dd HH:mm:ss\"}]}\n");

    run = client(port, admin, password, {"delete", text});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(frame_shows(
        *camera,
        [](const zt::DecodedFrame &f) {
            return bright_pixels(f, kTextAtCentre) == 0 &&
                   bright_pixels(f, kClockAtLowerRight) > 300;
        },
        &seen))
        << seen;

    // Killed without a chance to clean up, started again: the clock is back
    // under its token, shown once.
    camera->stop(SIGKILL);
    camera = std::make_unique<zt::CameraProcess>(ZANTHE_CAMERA, kBlackSource);
    ASSERT_TRUE(camera->ready()) << camera->out() << camera->err();
    run = client(camera->http_port(), admin, password, {"list"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out,
              "{\"osds\":[{\"token\":\"OSD_2\",\"position\":\"LowerRight\",\"text\":"
              "\"yyyy-MM-dd HH:mm:ss\"}]}\n");
    ASSERT_TRUE(frame_shows(
        *camera,
        [](const zt::DecodedFrame &f) { return bright_pixels(f, kClockAtLowerRight) > 300; },
        &seen))
        << seen;
    EXPECT_EQ(camera->stop(SIGTERM), 0) << camera->err();
}

// The README's ONVIF example, run as written against a camera of the test
// (its port and user put in): it answers with the OSD's token and the text
// shows in stream 0's upper left corner.
TEST_F(OnvifClientTest, ReadmeCurlExamplePlacesAText) {
#ifndef CURL_FOUND
    GTEST_SKIP() << "no curl";
#endif
    const std::string readme = zt::file_bytes(std::string(SOURCE_DIR) + "/README.md");
    const std::string marker = "<!-- camera: an ONVIF client places a text -->\n```sh\n";
    const size_t from = readme.find(marker);
    ASSERT_NE(from, std::string::npos);
    std::string block = readme.substr(from + marker.size());
    block = block.substr(0, block.find("\n```\n"));
    std::filesystem::remove_all(zt::scratch_dir() + "/camera-state");  // no OSDs of before
    ASSERT_EQ(camsim_reset(), 0);
    zt::CameraProcess camera(ZANTHE_CAMERA, kBlackSource);
    ASSERT_TRUE(camera.ready()) << camera.out() << camera.err();
    for (const auto &[from_text, to_text] :
         {std::pair<std::string, std::string>{"127.0.0.1:8080",
                                              "127.0.0.1:" + std::to_string(camera.http_port())},
          {"admin:change-me", std::string(zt::kCameraAdmin) + ":" + zt::kCameraAdminPassword}}) {
        const size_t at = block.find(from_text);
        ASSERT_NE(at, std::string::npos) << from_text;
        block.replace(at, from_text.size(), to_text);
    }
    const zt::ProgramRun run = zt::run_program({"/bin/sh", "-c", block});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("<trt:OSDToken>OSD_1</trt:OSDToken>"), std::string::npos) << run.out;
    std::string seen;
    EXPECT_TRUE(frame_shows(
        camera,
        [](const zt::DecodedFrame &f) {
            return bright_pixels(f, {0, 0, 400, 120}) > 300;
        },
        &seen))
        << seen;
    EXPECT_EQ(camera.stop(SIGTERM), 0) << camera.err();
}

struct AuthCase {
    bool digest;
    std::string password;
    int status;
    std::string answer_part;
};

// WS-Security and, for clients that use it, HTTP Digest: the right password
// lists the OSDs, a wrong one gets NotAuthorized (WS-Security) or a second
// 401 (Digest).
TEST_F(OnvifClientTest, WrongPasswordGetsNotAuthorized) {
    ASSERT_EQ(camsim_reset(), 0);
    std::filesystem::remove_all(zt::scratch_dir() + "/camera-state");  // no OSDs of before
    zt::CameraProcess camera(ZANTHE_CAMERA, kBlackSource);
    ASSERT_TRUE(camera.ready()) << camera.out() << camera.err();
    const std::vector<AuthCase> cases = {
        {false, zt::kCameraViewerPassword, 0, "{\"osds\":[]}"},
        {false, "guessed", 1, "Sender not authorized: the user name or the password is wrong"},
        {true, zt::kCameraViewerPassword, 0, "{\"osds\":[]}"},
        {true, "guessed", 1, "Digest authentication failed 401"},
    };
    for (const AuthCase &c : cases) {
        const zt::ProgramRun run =
            client(camera.http_port(), zt::kCameraViewer, c.password, {"list"}, c.digest);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.out.find(c.answer_part), std::string::npos) << run.out;
        if (!c.digest && c.status != 0) {
            EXPECT_NE(run.out.find("ter:NotAuthorized"), std::string::npos) << run.out;
        }
    }
    // What such clients see on the wire: a Digest challenge for a request
    // without a user, and POST only.
    const std::string soap =
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><GetOSDs "
        "xmlns=\"http://www.onvif.org/ver10/media/wsdl\"/></s:Body></s:Envelope>";
    std::string answer =
        zt::raw_exchange(camera.http_port(),
                         "POST /onvif/media_service HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Content-Type: application/soap+xml\r\nContent-Length: " +
                             std::to_string(soap.size()) + "\r\n\r\n" + soap);
    EXPECT_EQ(answer.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nWWW-Authenticate: Digest realm=\"zanthe-camera\""),
              std::string::npos)
        << answer;
    answer = zt::raw_exchange(camera.http_port(),
                              "GET /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nAllow: POST\r\n"), std::string::npos) << answer;
}

}  // namespace
