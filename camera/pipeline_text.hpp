// Every GStreamer pipeline of the camera, in gst-launch syntax, in one place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.hpp"

namespace zanthe_camera {

// The capture and encoding pipeline that runs for the whole life of the
// process: the source, the channel's source overlays, then per stream the
// scaler, the stream's overlays, and two outlets, "encodedN" (appsink of
// H.264 access units) and "newestN" (a sink that keeps the newest raw
// frame).
std::string capture_pipeline(const Options &options);

// What an RTSP client of stream N is served from: an appsrc named "feed"
// that the capture pipeline's access units are pushed into, and the
// payloader.
std::string rtsp_feed_pipeline();

// Bits a second of a stream of that size: 6000 kbit/s at 1920x1080.
uint32_t stream_kbits(const StreamSize &size);

}  // namespace zanthe_camera
