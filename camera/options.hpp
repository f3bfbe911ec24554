// zanthe-camera's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool_cli.h"

namespace zanthe_camera {

struct StreamSize {
    uint32_t width;
    uint32_t height;
};

inline constexpr uint32_t kChannel = 0;
inline constexpr uint32_t kFramesPerSecond = 30;
inline constexpr size_t kMaxStreams = 4;
// The moving test picture, when no --source is given.
inline constexpr const char *kDefaultSource =
    "videotestsrc is-live=true pattern=smpte horizontal-speed=4";

struct Options {
    std::string listen = "127.0.0.1";
    uint32_t rtsp_port = 8554;  // 0: any free port (printed at start)
    uint32_t http_port = 8080;
    std::vector<StreamSize> streams = {{1920, 1080}, {640, 360}};
    std::string source = kDefaultSource;
    std::string users_file;
    std::string state_dir = "camera-state";
    std::string image_dir;  // empty: the sample pictures
    bool verbose = false;
    // The overlay elements in the pipeline; without them (only for
    // comparisons) it is the same pipeline serving the bare pictures.
    bool overlays = true;
};

extern const tool_cli kTool;

// TOOL_EXIT_OK with `options` filled, or the exit status of help, version or
// a usage error (already printed); `done` tells the two apart.
int parse_options(int argc, char **argv, Options *options, bool *done);

}  // namespace zanthe_camera
