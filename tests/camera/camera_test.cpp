// zanthe-camera as a user runs it, on loopback: it prints its addresses,
// serves the streams with the overlays placed through the library over RTSP
// to its users only, serves snapshots, refuses unsafe users files and bad
// command lines, and leaves no driver overlay of its own when it ends.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "camera_process.hpp"
#include "camera_start.hpp"
#include "camsim.h"
#include "stream_client.hpp"
#include "text_overlay.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

const std::vector<std::string> kBlackSource = {"--source",
                                               "videotestsrc pattern=black is-live=true"};

bool near(uint32_t rgb, uint32_t expected, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(static_cast<int>((rgb >> shift) & 0xff) -
                     static_cast<int>((expected >> shift) & 0xff)) > tolerance) {
            return false;
        }
    }
    return true;
}

bool registry_present() {
    overlay_table *table = overlay_table_map();
    if (table == MAP_FAILED) {
        return false;
    }
    overlay_table_unmap(table);
    return true;
}

// Started on a machine without a registry, the camera makes one with its
// two streams, prints where each stream is, and on SIGTERM says so and ends
// with 0.
TEST(Camera, MakesTheRegistryPrintsItsAddressesAndEndsOnSigterm) {
    ASSERT_EQ(camsim_reset(), 0);
    ASSERT_FALSE(registry_present());
    zt::CameraProcess camera(ZANTHE_CAMERA, kBlackSource);
    ASSERT_TRUE(camera.ready()) << camera.out() << camera.err();
    const std::string rtsp = "rtsp://127.0.0.1:" + std::to_string(camera.rtsp_port());
    const std::string http = "http://127.0.0.1:" + std::to_string(camera.http_port());
    EXPECT_GT(camera.rtsp_port(), 0);
    EXPECT_GT(camera.http_port(), 0);
    EXPECT_EQ(camera.out(),
              "zanthe-camera: this machine had no overlay registry: made one with 2 streams\n"
              "zanthe-camera: stream 0 (1920x1080): " +
                  rtsp + "/stream0 snapshot " + http +
                  "/snapshot/stream0.jpg\n"
                  "zanthe-camera: stream 1 (640x360): " +
                  rtsp + "/stream1 snapshot " + http +
                  "/snapshot/stream1.jpg\n"
                  "zanthe-camera: ONVIF: " +
                  http +
                  "/onvif/device_service\n"
                  "zanthe-camera: web page: " +
                  http +
                  "/\n"
                  "zanthe-camera: ready; Ctrl-C ends it\n");
    EXPECT_TRUE(registry_present());
    uint32_t version = 0;
    EXPECT_EQ(overlay_table_get_stream_table_version(1, &version), 0);
    // A second camera on a port in use says which and ends with 1, leaving
    // the first one serving.
    const std::string users = zt::scratch_dir() + "/camera-users";
    struct Taken {
        std::string option;
        int port;
        std::string says;
    };
    for (const Taken &taken : {Taken{"--rtsp-port", camera.rtsp_port(), "RTSP"},
                               Taken{"--http-port", camera.http_port(), "HTTP"}}) {
        const std::string port = std::to_string(taken.port);
        const zt::ProgramRun second = zt::run_program(
            {ZANTHE_CAMERA, "--users", users, "--rtsp-port", "0", "--http-port", "0", taken.option,
             port, "--state-dir", zt::scratch_dir() + "/second-state"});
        EXPECT_EQ(second.status, 1) << second.err;
        EXPECT_EQ(
            second.err.rfind("zanthe-camera: " + taken.says + " on 127.0.0.1:" + port + ": ", 0),
            0u)
            << second.err;
    }
    EXPECT_EQ(
        zt::http_get(http + "/snapshot/stream0.jpg", zt::kCameraViewer, zt::kCameraViewerPassword)
            .status,
        200u);
    EXPECT_EQ(camera.stop(SIGTERM), 0) << camera.err();
    EXPECT_EQ(camera.out().substr(camera.out().rfind("zanthe-camera: ")),
              "zanthe-camera: stopped\n");
    // Nothing of its own on standard error (a sanitizer build adds its
    // summary there).
    EXPECT_EQ(camera.err().find("zanthe-camera"), std::string::npos) << camera.err();
}

// On a registry that exists (with a text already placed in stream 0), the
// camera uses it as it is: the text shows in the stream's RTSP frames at its
// place, drawn by the camera's stream overlay in the driver; after SIGTERM
// no driver overlay of the camera's is left.
TEST(Camera, StreamShowsATextPlacedWithTheLibraryAndNoOverlayOutlivesIt) {
    zt::start_camera({0, 1});
    overlay_text_desc text = zt::one_colour_text_desc("Gate 4", 48, OVERLAY_COLOR_RED, 400, 200);
    const int handle = overlay_text_create(&text, 0, 0, 0);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    // Laid out 166 by 61 pixels: it covers 400,200 .. 565,260.
    ASSERT_EQ(text.desc.width, 166u);
    ASSERT_EQ(text.desc.height, 61u);
    ASSERT_EQ(camsim_overlay_count(), 0u);  // a stream text: drawn by the encoder

    zt::CameraProcess camera(ZANTHE_CAMERA, kBlackSource);
    ASSERT_TRUE(camera.ready()) << camera.out() << camera.err();
    EXPECT_EQ(camera.out().find("no overlay registry"), std::string::npos) << camera.out();
    // Two viewers at once, the shared media serving both.
    zt::DecodedFrame frames[2];
    std::string errors[2];
    bool pulled[2] = {};
    std::thread other([&] {
        pulled[1] = zt::pull_rtsp_frame(camera.rtsp_uri(0), zt::kCameraAdmin,
                                        zt::kCameraAdminPassword, 2, 20, &frames[1], &errors[1]);
    });
    pulled[0] = zt::pull_rtsp_frame(camera.rtsp_uri(0), zt::kCameraViewer,
                                    zt::kCameraViewerPassword, 2, 20, &frames[0], &errors[0]);
    other.join();
    for (int viewer = 0; viewer < 2; ++viewer) {
        SCOPED_TRACE(viewer);
        ASSERT_TRUE(pulled[viewer]) << errors[viewer] << camera.err();
        const zt::DecodedFrame &frame = frames[viewer];
        ASSERT_EQ(frame.width, 1920u);
        ASSERT_EQ(frame.height, 1080u);
        // Its box, red, inside its edges; black just outside them.
        for (const auto &[x, y] :
             {std::pair{404u, 204u}, std::pair{561u, 256u}, std::pair{483u, 256u}}) {
            EXPECT_TRUE(near(frame.at(x, y), 0xff0000, 60))
                << x << "," << y << " " << std::hex << frame.at(x, y);
        }
        for (const auto &[x, y] :
             {std::pair{394u, 204u}, std::pair{572u, 230u}, std::pair{483u, 194u},
              std::pair{483u, 267u}, std::pair{900u, 700u}}) {
            EXPECT_TRUE(near(frame.at(x, y), 0x000000, 40))
                << x << "," << y << " " << std::hex << frame.at(x, y);
        }
    }
    // Both gone, the stream's media is made anew for the next viewer.
    zt::DecodedFrame frame;
    std::string error;
    ASSERT_TRUE(zt::pull_rtsp_frame(camera.rtsp_uri(0), zt::kCameraViewer,
                                    zt::kCameraViewerPassword, 0, 20, &frame, &error))
        << error << camera.err();
    EXPECT_TRUE(near(frame.at(404, 204), 0xff0000, 60)) << std::hex << frame.at(404, 204);
    // Stream 1 shows no stream-0 text: black where it would be scaled to.
    ASSERT_TRUE(zt::pull_rtsp_frame(camera.rtsp_uri(1), zt::kCameraAdmin, zt::kCameraAdminPassword,
                                    0, 20, &frame, &error))
        << error << camera.err();
    ASSERT_EQ(frame.width, 640u);
    EXPECT_TRUE(near(frame.at(140, 70), 0x000000, 40)) << std::hex << frame.at(140, 70);

    EXPECT_GE(camsim_overlay_count(), 1u);
    EXPECT_EQ(camera.stop(SIGTERM), 0) << camera.err();
    EXPECT_EQ(camsim_overlay_count(), 0u);
    // The registry keeps the client's text for the next start.
    EXPECT_EQ(overlay_destroy(handle), 0);
}

// A viewer of another make (ffmpeg's RTSP client, as ffplay and most video
// players have it) decodes every frame with the text, not only keyframes:
// frames cut into slices came apart in that client.
TEST(Camera, EveryFrameOfAnotherClientShowsTheText) {
#ifndef ZANTHE_FFMPEG
    GTEST_SKIP() << "ffmpeg is not installed";
#else
    zt::start_camera({0, 1});
    overlay_text_desc text = zt::one_colour_text_desc("Gate 4", 32, OVERLAY_COLOR_WHITE, 40, 30);
    const int handle = overlay_text_create(&text, 0, 1, 0);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    zt::CameraProcess camera(ZANTHE_CAMERA, kBlackSource);
    ASSERT_TRUE(camera.ready()) << camera.out() << camera.err();

    constexpr size_t kFrames = 45, kWidth = 640, kHeight = 360;
    const std::string uri = "rtsp://" + std::string(zt::kCameraViewer) + ":" +
                            zt::kCameraViewerPassword +
                            "@127.0.0.1:" + std::to_string(camera.rtsp_port()) + "/stream1";
    const std::string messages = zt::scratch_dir() + "/ffmpeg.err";
    const std::string command = "timeout 40 " ZANTHE_FFMPEG " -v error -rtsp_transport tcp -i '" +
                                uri + "' -frames:v " + std::to_string(kFrames) +
                                " -f rawvideo -pix_fmt gray - 2>" + messages;
    // A second viewer where the first got no picture in time (a sanitizer
    // build on a busy machine); the frames it decodes are held to the same.
    std::vector<uint8_t> pixels(kFrames * kWidth * kHeight);
    size_t got = 0;
    for (int viewer = 0; viewer < 2 && got != pixels.size(); ++viewer) {
        FILE *pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        got = fread(pixels.data(), 1, pixels.size(), pipe);
        pclose(pipe);
    }
    ASSERT_EQ(got, pixels.size()) << zt::file_bytes(messages) << camera.err();
    for (size_t frame = 0; frame < kFrames; ++frame) {
        const uint8_t *y = pixels.data() + frame * kWidth * kHeight;
        size_t bright_in_box = 0, bright_elsewhere = 0;
        for (size_t row = 0; row < kHeight; ++row) {
            for (size_t column = 0; column < kWidth; ++column) {
                const bool in_box = column >= 40 && column < 40 + text.desc.width && row >= 30 &&
                                    row < 30 + text.desc.height;
                if (y[row * kWidth + column] > 128) {
                    ++(in_box ? bright_in_box : bright_elsewhere);
                }
            }
        }
        EXPECT_GT(bright_in_box, 200u) << "frame " << frame;
        EXPECT_EQ(bright_elsewhere, 0u) << "frame " << frame;
    }
    EXPECT_EQ(camera.stop(SIGTERM), 0) << camera.err();
    EXPECT_EQ(overlay_destroy(handle), 0);
#endif
}

// Without credentials RTSP answers 401 with a Digest challenge; a wrong
// password gets no picture either.
TEST(Camera, RtspNeedsAUserOfTheUsersFile) {
    ASSERT_EQ(camsim_reset(), 0);
    zt::CameraProcess camera(ZANTHE_CAMERA, kBlackSource);
    ASSERT_TRUE(camera.ready()) << camera.out() << camera.err();
    const std::string answer = zt::raw_exchange(
        camera.rtsp_port(), "DESCRIBE " + camera.rtsp_uri(0) + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_EQ(answer.rfind("RTSP/1.0 401 Unauthorized\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nWWW-Authenticate: Digest realm=\"zanthe-camera\", nonce=\""),
              std::string::npos)
        << answer;
    zt::DecodedFrame frame;
    std::string error;
    EXPECT_FALSE(
        zt::pull_rtsp_frame(camera.rtsp_uri(0), zt::kCameraViewer, "wrong", 0, 10, &frame, &error));
    EXPECT_NE(error.find("Unauthorized"), std::string::npos) << error;
}

// A snapshot is a JPEG of the stream's newest frame at the stream's size, for
// users only.
TEST(Camera, SnapshotIsAJpegOfTheStreamsSize) {
    ASSERT_EQ(camsim_reset(), 0);
    zt::CameraProcess camera(ZANTHE_CAMERA, {"--streams", "1280x720,320x180"});
    ASSERT_TRUE(camera.ready()) << camera.out() << camera.err();
    const std::string base = "http://127.0.0.1:" + std::to_string(camera.http_port());
    struct Case {
        std::string path;
        uint32_t width, height;
    };
    for (const Case &c :
         {Case{"/snapshot/stream0.jpg", 1280, 720}, Case{"/snapshot/stream1.jpg", 320, 180}}) {
        const zt::HttpAnswer answer =
            zt::http_get(base + c.path, zt::kCameraViewer, zt::kCameraViewerPassword);
        EXPECT_EQ(answer.status, 200u) << c.path << answer.body;
        EXPECT_EQ(answer.content_type, "image/jpeg");
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(zt::jpeg_size(answer.body, &width, &height)) << c.path;
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
    EXPECT_EQ(zt::http_get(base + "/snapshot/stream0.jpg", "", "").status, 401u);
    EXPECT_EQ(zt::http_get(base + "/snapshot/stream0.jpg", zt::kCameraAdmin, "wrong").status, 401u);
    EXPECT_EQ(
        zt::http_get(base + "/snapshot/stream2.jpg", zt::kCameraAdmin, zt::kCameraAdminPassword)
            .status,
        404u);
}

// A request body is held in memory whole: one announced bigger than 256 KiB,
// or whose chunks grow past it, is refused with 413 before it is read, and
// the server goes on serving.
TEST(Camera, HttpRefusesBodiesTooBigToHold) {
    ASSERT_EQ(camsim_reset(), 0);
    zt::CameraProcess camera(ZANTHE_CAMERA, kBlackSource);
    ASSERT_TRUE(camera.ready()) << camera.out() << camera.err();
    std::string chunked =
        "POST /onvif/media_service HTTP/1.1\r\nHost: camera\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    for (int chunk = 0; chunk < 5; ++chunk) {
        chunked += "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    }
    const std::string requests[] = {
        "POST /onvif/device_service HTTP/1.1\r\nHost: camera\r\nContent-Length: 262145\r\n\r\n",
        "POST /snapshot/stream0.jpg HTTP/1.1\r\nHost: camera\r\nContent-Length: 4000000000\r\n\r\n",
        chunked};
    for (const std::string &request : requests) {
        EXPECT_EQ(zt::raw_exchange(camera.http_port(), request),
                  "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\n"
                  "Content-Length: 0\r\n\r\n")
            << request.substr(0, 60);
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(camera.http_port());
    EXPECT_EQ(
        zt::http_get(base + "/snapshot/stream1.jpg", zt::kCameraViewer, zt::kCameraViewerPassword)
            .status,
        200u);
}

// The camera lets go of every connection a client ends (libsoup 3.2's own
// listener keeps each socket it accepts): a hundred clients, each with a
// connection of its own, leave the camera with the descriptors it had.
TEST(Camera, HttpConnectionsEndWithTheirClients) {
    ASSERT_EQ(camsim_reset(), 0);
    zt::CameraProcess camera(ZANTHE_CAMERA, kBlackSource);
    ASSERT_TRUE(camera.ready()) << camera.out() << camera.err();
    const std::string url =
        "http://127.0.0.1:" + std::to_string(camera.http_port()) + "/snapshot/stream1.jpg";
    zt::http_get(url, zt::kCameraViewer, zt::kCameraViewerPassword);
    const int before = camera.open_descriptors();
    for (int client = 0; client < 100; ++client) {
        ASSERT_EQ(
            zt::http_get(url, client % 2 == 0 ? zt::kCameraViewer : "", zt::kCameraViewerPassword)
                .status,
            client % 2 == 0 ? 200u : 401u);
    }
    // (A connection or two may still be closing at either count; one kept
    // per client would be a hundred.)
    EXPECT_LE(camera.open_descriptors(), before + 3);
}

// A users file that others may read, or a malformed one, is refused before
// anything starts, with its line and never a password.
TEST(Camera, RefusesUnsafeOrMalformedUsersFiles) {
    ASSERT_EQ(camsim_reset(), 0);
    const std::string path = zt::scratch_dir() + "/users";
    struct Case {
        std::string content;
        mode_t mode;
        std::string message;
    };
    const Case cases[] = {
        {"anna:Administrator:hunter2\n", 0644,
         ": other users may read or change it (mode 0644): it holds passwords; make it private "
         "with chmod 600"},
        {"anna:Administrator:hunter2\n", 0660,
         ": other users may read or change it (mode 0660): it holds passwords; make it private "
         "with chmod 600"},
        {"# nobody\n\n", 0600, ": no user (one name:level:password a line)"},
        {"anna:Boss:hunter2\n", 0600,
         ": line 1: the level 'Boss' is not Administrator, Operator or User"},
        {"anna:User:\n", 0600, ": line 1: a password has 1 to 256 bytes"},
        {"\nanna hunter2\n", 0600, ": line 2: not name:level:password"},
        {"an na:User:hunter2\n", 0600,
         ": line 1: the name 'an na' has a character other than A-Z a-z 0-9 . _ - @"},
        {"anna:User:hunter2\nanna:Operator:hunter2\n", 0600,
         ": line 2: the user 'anna' is given twice"},
        {"anna:User:hunter2\r\n", 0600, ": line 1: the password has a control character"},
        {"anna:User:" + std::string(600, 'x') + "\n", 0600, ": line 1: longer than 512 bytes"},
    };
    for (const Case &c : cases) {
        zt::write_users_file(path, c.content, c.mode);
        const zt::ProgramRun run = zt::run_program({ZANTHE_CAMERA, "--users", path});
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.err, "zanthe-camera: " + path + c.message + "\n");
        EXPECT_EQ(run.err.find("hunter2"), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(registry_present());  // refused before the set-up
}

// Bad command lines end with 2 and a message naming the option.
TEST(Camera, RefusesBadCommandLines) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{}, "zanthe-camera: --users FILE is needed: RTSP, snapshots and ONVIF ask for a user\n"},
        {{"--users", "u", "--streams", "1920x1080,641x360"},
         "zanthe-camera: --streams: '1920x1080,641x360' is not 1 to 4 sizes WxH, each side even "
         "and 16..4096\n"},
        {{"--users", "u", "--streams", "64x64,64x64,64x64,64x64,64x64"},
         "zanthe-camera: --streams: '64x64,64x64,64x64,64x64,64x64' is not 1 to 4 sizes WxH, each "
         "side even and 16..4096\n"},
        {{"--users", "u", "--listen", "localhost"},
         "zanthe-camera: --listen: 'localhost' is no IP address\n"},
        {{"--users", "u", "--rtsp-port", "65536"},
         "zanthe-camera: bad value for --rtsp-port: '65536' (a whole number 0..65535)\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {ZANTHE_CAMERA};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const zt::ProgramRun run = zt::run_program(args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    }
}

}  // namespace
