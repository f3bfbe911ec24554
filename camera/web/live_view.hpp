// The live view of one stream for browsers: its newest frames as JPEG,
// over one multipart/x-mixed-replace response per viewer (MJPEG), and a
// single frame on request.  One JPEG encoder per stream, fed from the
// encoder's newest frame on the main loop, runs only while someone watches.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <libsoup/soup.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chunked_reply.hpp"
#include "encoder.hpp"
#include "gobject_ptr.hpp"

namespace zanthe_camera::web {

class LiveView {
  public:
    // Frames wider than `max_width` are scaled down (the page shows them
    // smaller anyway); null with `error` when the JPEG encoder is missing.
    // Frames are numbered by their time at `fps`.
    static std::unique_ptr<LiveView> make(Encoder *encoder, size_t stream, uint32_t width,
                                          uint32_t height, uint32_t fps, std::string *error);
    ~LiveView();
    LiveView(const LiveView &) = delete;
    LiveView &operator=(const LiveView &) = delete;

    // Answers `message` with the MJPEG stream; 503 when there are too many viewers.
    void watch(SoupServerMessage *message);
    // Answers `message` with the next JPEG (paused until it is there).
    void snapshot(SoupServerMessage *message);

    static constexpr size_t kMaxViewers = 8;
    static constexpr size_t kMaxWaiting = 16;

  private:
    LiveView() = default;
    static gboolean on_tick(gpointer self);
    void tick();
    void start();
    void stop_if_idle();
    void send(GstSample *jpeg);

    Encoder *encoder_ = nullptr;
    size_t stream_ = 0;
    uint32_t fps_ = 30;
    ObjectPtr<GstElement> pipeline_;
    GstAppSrc *source_ = nullptr;  // owned by the pipeline
    GstAppSink *sink_ = nullptr;
    guint timer_ = 0;
    GstClockTime last_pts_ = GST_CLOCK_TIME_NONE;
    size_t in_flight_ = 0;
    std::vector<std::unique_ptr<ChunkedReply>> viewers_;
    // A request for one frame, paused until the next JPEG; `gone` when its
    // client left meanwhile (then it is not answered).
    struct Waiting {
        explicit Waiting(SoupServerMessage *message);
        ~Waiting();
        Waiting(const Waiting &) = delete;
        Waiting &operator=(const Waiting &) = delete;
        ObjectPtr<SoupServerMessage> message;
        gulong handler = 0;
        bool gone = false;
    };
    std::vector<std::unique_ptr<Waiting>> waiting_;
};

}  // namespace zanthe_camera::web
