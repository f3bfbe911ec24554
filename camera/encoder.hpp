// The capture and encoding pipeline: it runs from start to end of the
// process whether anyone watches or not, so the library sets up every frame
// of every stream once, however many viewers there are.  Each stream's
// H.264 access units are handed to the RTSP feeds that want them, and its
// newest raw frame is kept for snapshots.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gobject_ptr.hpp"
#include "options.hpp"

namespace zanthe_camera {

struct SampleUnref {
    void operator()(GstSample *sample) const { gst_sample_unref(sample); }
};
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;

class Encoder {
  public:
    // Told on the main loop when the pipeline fails or its source ends.
    using FailureHandler = std::function<void(const std::string &why)>;

    // The pipeline for `options`, not yet playing; null with `error` set.
    static std::unique_ptr<Encoder> make(const Options &options, FailureHandler on_failure,
                                         std::string *error);
    ~Encoder();
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    // Plays it; false with `error` when it cannot.
    bool start(std::string *error);

    size_t streams() const { return streams_.size(); }
    // From the next keyframe on, stream `stream`'s access units are pushed
    // into `feed` until it stops taking them (its pipeline stopped).  A
    // keyframe is asked for at once.  Any thread.
    void add_feed(size_t stream, GstAppSrc *feed);
    // The next frame of `stream` is encoded as a keyframe (with its
    // parameter sets), for a viewer that starts watching.  Any thread.
    void request_keyframe(size_t stream);
    // The newest frame of `stream` as it is encoded (overlays drawn), or
    // null before the first one.  Any thread.
    SamplePtr newest_frame(size_t stream) const;
    // Frames encoded of `stream` so far.
    uint64_t frames(size_t stream) const;

    struct Feed;
    struct Stream;

  private:
    Encoder() = default;
    static GstFlowReturn on_encoded(GstAppSink *sink, gpointer user);
    static gboolean on_bus_message(GstBus *bus, GstMessage *message, gpointer user);

    ObjectPtr<GstElement> pipeline_;
    guint bus_watch_ = 0;
    FailureHandler on_failure_;
    std::vector<std::unique_ptr<Stream>> streams_;
};

// Makes the overlay elements (the encoder's zantheoverlay, the simulated
// camera's camsimblend) known to GStreamer: found already (GST_PLUGIN_PATH),
// beside the installed program, or in the build tree; false with `error`.
bool find_overlay_elements(std::string *error);

// This program's folder ("" when it cannot be told).
std::string program_folder();

}  // namespace zanthe_camera
