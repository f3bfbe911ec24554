// The encoder as a GStreamer pipeline: a moving test source at 1920x1080
// and 30 frames a second, a camsimblend element that burns the channel's
// source overlays into the source picture, a split into stream 0 (1920x1080)
// and stream 1 (scaled to 640x360), each through its own zantheoverlay (the
// stream's encoder), camsimblend (the camera drawing what the driver shows
// for the stream) and x264 into an mp4 file, and every sixth frame of each
// stream handed to the caller.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "demo.hpp"

namespace demo {

// A frame of a stream as the encoder encoded it.
struct EncodedFrame {
    uint32_t stream = 0;
    int frame = 0;        // number since frame 0
    int64_t time_ns = 0;  // its capture time, CLOCK_REALTIME
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> argb;  // width * height ARGB words, row by row
};

// What one zantheoverlay or camsimblend element did over the run.
struct ElementReport {
    std::string name;              // "stream 0", ..., "source picture"
    std::string element;           // "zantheoverlay" or "camsimblend"
    std::vector<double> costs_us;  // per frame, from entering it to leaving it
    guint64 frames = 0;            // set up (zantheoverlay)
    guint64 setup_failures = 0;
    guint64 compositions = 0;  // frames whose overlays differed from the frame before (camsimblend)
};

class EncodePipeline {
  public:
    // Takes each frame over.
    using FrameSink = std::function<void(EncodedFrame)>;
    // The pipeline for `run` (its length, or until stop() when live),
    // handing every sixth frame to `sink`; check ok() / error().
    EncodePipeline(const Run &run, FrameSink sink);
    ~EncodePipeline();
    EncodePipeline(const EncodePipeline &) = delete;
    EncodePipeline &operator=(const EncodePipeline &) = delete;

    bool ok() const { return pipeline_ != nullptr; }
    const std::string &error() const { return error_; }

    // Starts frame 0 at `start_ns` (CLOCK_REALTIME) and runs until the
    // source ends or stop() is called (the files are then finished).
    // False after an error of the pipeline (see error()).
    bool run(int64_t start_ns, const std::function<void(int)> &progress);
    // Asks the run to end at the next frame; safe from a signal handler.
    static void stop();

    // Every element's report, after run().
    std::vector<ElementReport> reports() const;

    struct Timing;   // of one element
    struct Capture;  // what one appsink's callback needs
    // The camera's clock: frame n is captured at start_ns + n / 30 s.
    struct CaptureClock {
        int64_t start_ns = 0;
        int64_t next_frame = 0;  // the camera's streaming thread only
    };

  private:
    GstElement *pipeline_ = nullptr;
    std::string error_;
    FrameSink sink_;
    CaptureClock clock_;
    std::vector<std::unique_ptr<Timing>> timings_;
    std::vector<std::unique_ptr<Capture>> captures_;
};

// Where the zantheoverlay and camsimblend plugins are: found by GStreamer
// already (GST_PLUGIN_PATH, zanthe-launch), beside the installed demo, or in
// the build tree.  False with a message when they are nowhere.
bool find_elements(std::string *error);

}  // namespace demo
