#include "live_view.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace zanthe_camera::web {

namespace {

constexpr const char *kBoundary = "zantheframe";
constexpr guint kTickMs = 15;  // looks at the encoder twice a frame at 30 fps
constexpr size_t kMaxInFlight = 2;
constexpr uint32_t kMaxWidth = 960;

}  // namespace

LiveView::Waiting::Waiting(SoupServerMessage *paused) : message(ref_object(paused)) {
    handler = g_signal_connect(paused, "disconnected",
                               G_CALLBACK(+[](SoupServerMessage *, gpointer self) {
                                   static_cast<Waiting *>(self)->gone = true;
                               }),
                               this);
}

LiveView::Waiting::~Waiting() {
    g_signal_handler_disconnect(message.get(), handler);
}

std::unique_ptr<LiveView> LiveView::make(Encoder *encoder, size_t stream, uint32_t width,
                                         uint32_t height, uint32_t fps, std::string *error) {
    std::unique_ptr<LiveView> self(new LiveView());
    self->fps_ = fps > 0 ? fps : 30;
    self->encoder_ = encoder;
    self->stream_ = stream;
    uint32_t out_width = width, out_height = height;
    while (out_width > kMaxWidth) {
        out_width /= 2;
        out_height /= 2;
    }
    out_width &= ~1u;
    out_height &= ~1u;
    char description[512];
    std::snprintf(description, sizeof description,
                  "appsrc name=src format=time max-buffers=2 block=false ! videoconvert ! "
                  "videoscale ! video/x-raw,width=%u,height=%u ! jpegenc quality=75 ! "
                  "appsink name=sink sync=false max-buffers=4 drop=true",
                  out_width, out_height);
    GError *parse_error = nullptr;
    GstElement *pipeline = gst_parse_launch(description, &parse_error);
    const ErrorPtr owned_error(parse_error);
    if (pipeline == nullptr) {
        *error = std::string("the live view's JPEG encoder: ") +
                 (owned_error ? owned_error->message : "cannot be made");
        return nullptr;
    }
    self->pipeline_.reset(static_cast<GstElement *>(gst_object_ref_sink(pipeline)));
    GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    self->source_ = GST_APP_SRC(source);
    self->sink_ = GST_APP_SINK(sink);
    gst_object_unref(source);  // the pipeline keeps them
    gst_object_unref(sink);
    return self;
}

LiveView::~LiveView() {
    if (timer_ != 0) {
        g_source_remove(timer_);
    }
    viewers_.clear();
    for (const std::unique_ptr<Waiting> &waiting : waiting_) {
        if (!waiting->gone) {
            soup_server_message_set_status(waiting->message.get(), SOUP_STATUS_SERVICE_UNAVAILABLE,
                                           nullptr);
            soup_server_message_unpause(waiting->message.get());
        }
    }
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

void LiveView::start() {
    if (timer_ == 0) {
        gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
        last_pts_ = GST_CLOCK_TIME_NONE;
        in_flight_ = 0;
        timer_ = g_timeout_add(kTickMs, on_tick, this);
    }
}

void LiveView::stop_if_idle() {
    if (viewers_.empty() && waiting_.empty() && timer_ != 0) {
        g_source_remove(timer_);
        timer_ = 0;
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    }
}

void LiveView::watch(SoupServerMessage *message) {
    std::erase_if(viewers_, [](const auto &viewer) { return viewer->gone(); });
    if (viewers_.size() >= kMaxViewers) {
        soup_server_message_set_status(message, SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
        return;
    }
    const std::string type = std::string("multipart/x-mixed-replace; boundary=") + kBoundary;
    viewers_.push_back(std::make_unique<ChunkedReply>(message, type.c_str()));
    start();
}

void LiveView::snapshot(SoupServerMessage *message) {
    if (waiting_.size() >= kMaxWaiting) {
        soup_server_message_set_status(message, SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
        return;
    }
    waiting_.push_back(std::make_unique<Waiting>(message));
    soup_server_message_pause(message);
    start();
}

gboolean LiveView::on_tick(gpointer self) {
    static_cast<LiveView *>(self)->tick();
    return G_SOURCE_CONTINUE;
}

void LiveView::tick() {
    while (GstSample *jpeg = gst_app_sink_try_pull_sample(sink_, 0)) {
        send(jpeg);
        gst_sample_unref(jpeg);
    }
    std::erase_if(viewers_, [](const auto &viewer) { return viewer->gone(); });
    if (viewers_.empty() && waiting_.empty()) {
        stop_if_idle();
        return;
    }
    if (in_flight_ >= kMaxInFlight) {
        return;
    }
    SamplePtr frame = encoder_->newest_frame(stream_);
    GstBuffer *buffer = frame ? gst_sample_get_buffer(frame.get()) : nullptr;
    if (buffer == nullptr || GST_BUFFER_PTS(buffer) == last_pts_) {
        return;
    }
    last_pts_ = GST_BUFFER_PTS(buffer);
    ++in_flight_;
    gst_app_src_push_sample(source_, frame.get());
}

void LiveView::send(GstSample *jpeg) {
    GstBuffer *buffer = gst_sample_get_buffer(jpeg);
    if (buffer == nullptr) {
        return;
    }
    if (in_flight_ > 0) {
        --in_flight_;
    }
    // The frame's own number: its time in frames of the stream's rate.
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const uint64_t number =
        GST_CLOCK_TIME_IS_VALID(pts) ? gst_util_uint64_scale_round(pts, fps_, GST_SECOND) : 0;
    GstMapInfo map{};
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return;
    }
    const std::string data(reinterpret_cast<const char *>(map.data), map.size);
    gst_buffer_unmap(buffer, &map);
    char time[64] = "";
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
        std::snprintf(time, sizeof time, "%.3f", static_cast<double>(pts) / GST_SECOND);
    }
    char head[256];
    std::snprintf(head, sizeof head,
                  "--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %zu\r\n"
                  "X-Frame-Number: %" PRIu64 "\r\nX-Frame-Time: %s\r\n\r\n",
                  kBoundary, data.size(), number, time);
    const std::string part = head + data + "\r\n";
    for (const std::unique_ptr<ChunkedReply> &viewer : viewers_) {
        if (!viewer->busy()) {
            viewer->write(part);
        }
    }
    for (const std::unique_ptr<Waiting> &waiting : waiting_) {
        if (waiting->gone) {
            continue;
        }
        SoupServerMessage *message = waiting->message.get();
        SoupMessageHeaders *headers = soup_server_message_get_response_headers(message);
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
        soup_message_headers_replace(headers, "X-Frame-Number", std::to_string(number).c_str());
        soup_message_headers_replace(headers, "X-Frame-Time", time);
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
        soup_server_message_set_response(message, "image/jpeg", SOUP_MEMORY_COPY, data.data(),
                                         data.size());
        soup_server_message_unpause(message);
    }
    waiting_.clear();
}

}  // namespace zanthe_camera::web
