#include "encoder.hpp"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "bus_errors.hpp"
#include "element_plugins.hpp"
#include "pipeline_text.hpp"

namespace zanthe_camera {

struct Encoder::Feed {
    ObjectPtr<GstAppSrc> src;
    bool started = false;  // its first keyframe went in
    bool asked = false;    // a keyframe was asked for it while it played
    int64_t offset = 0;    // from a capture time to the feed's running time
};

struct Encoder::Stream {
    Encoder *encoder = nullptr;
    size_t number = 0;
    ObjectPtr<GstElement> encoded;  // appsink of access units
    ObjectPtr<GstElement> newest;   // keeps the newest raw frame
    std::atomic<uint64_t> frames{0};
    std::mutex mutex;
    std::vector<Feed> feeds;  // guarded by mutex
};

namespace {

ObjectPtr<GstElement> child(GstElement *pipeline, const std::string &name) {
    return ObjectPtr<GstElement>(gst_bin_get_by_name(GST_BIN(pipeline), name.c_str()));
}

}  // namespace

std::unique_ptr<Encoder> Encoder::make(const Options &options, FailureHandler on_failure,
                                       std::string *error) {
    GError *parse_error = nullptr;
    ObjectPtr<GstElement> pipeline(gst_parse_launch_full(
        capture_pipeline(options).c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &parse_error));
    if (parse_error != nullptr) {
        const ErrorPtr owned(parse_error);
        *error = std::string("the source or the pipeline: ") + owned->message;
        return nullptr;
    }
    if (pipeline != nullptr && g_object_is_floating(pipeline.get())) {
        gst_object_ref_sink(pipeline.get());
    }
    std::unique_ptr<Encoder> encoder(new Encoder());
    encoder->pipeline_ = std::move(pipeline);
    encoder->on_failure_ = std::move(on_failure);
    for (size_t number = 0; number < options.streams.size(); ++number) {
        auto stream = std::make_unique<Stream>();
        stream->encoder = encoder.get();
        stream->number = number;
        stream->encoded = child(encoder->pipeline_.get(), "encoded" + std::to_string(number));
        stream->newest = child(encoder->pipeline_.get(), "newest" + std::to_string(number));
        if (!stream->encoded || !stream->newest) {
            *error = "the pipeline lacks the outlets of stream " + std::to_string(number);
            return nullptr;
        }
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = on_encoded;
        gst_app_sink_set_callbacks(GST_APP_SINK(stream->encoded.get()), &callbacks, stream.get(),
                                   nullptr);
        encoder->streams_.push_back(std::move(stream));
    }
    const ObjectPtr<GstBus> bus(gst_element_get_bus(encoder->pipeline_.get()));
    encoder->bus_watch_ = gst_bus_add_watch(bus.get(), on_bus_message, encoder.get());
    return encoder;
}

Encoder::~Encoder() {
    if (bus_watch_ != 0) {
        g_source_remove(bus_watch_);
    }
    // Stopping the overlay elements destroys their driver overlays.
    if (pipeline_) {
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    }
    for (const std::unique_ptr<Stream> &stream : streams_) {
        const std::lock_guard<std::mutex> hold(stream->mutex);
        stream->feeds.clear();
    }
}

bool Encoder::start(std::string *error) {
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        return true;
    }
    const ObjectPtr<GstBus> bus(gst_element_get_bus(pipeline_.get()));
    GstMessage *message = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR);
    *error =
        message != nullptr ? zanthe_gst::bus_error_text(message) : "the pipeline did not start";
    if (message != nullptr) {
        gst_message_unref(message);
    }
    return false;
}

void Encoder::add_feed(size_t stream, GstAppSrc *feed) {
    if (stream >= streams_.size() || feed == nullptr) {
        return;
    }
    Stream &s = *streams_[stream];
    {
        const std::lock_guard<std::mutex> hold(s.mutex);
        s.feeds.push_back(Feed{ref_object(feed)});
    }
    // The new viewer's picture starts at the next keyframe: ask for it now.
    request_keyframe(stream);
}

void Encoder::request_keyframe(size_t stream) {
    if (stream >= streams_.size()) {
        return;
    }
    gst_element_send_event(
        streams_[stream]->encoded.get(),
        gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
}

SamplePtr Encoder::newest_frame(size_t stream) const {
    if (stream >= streams_.size()) {
        return nullptr;
    }
    GstSample *sample = nullptr;
    g_object_get(streams_[stream]->newest.get(), "last-sample", &sample, nullptr);
    return SamplePtr(sample);
}

uint64_t Encoder::frames(size_t stream) const {
    return stream < streams_.size() ? streams_[stream]->frames.load() : 0;
}

GstFlowReturn Encoder::on_encoded(GstAppSink *sink, gpointer user) {
    auto *stream = static_cast<Stream *>(user);
    const SamplePtr sample(gst_app_sink_pull_sample(sink));
    if (!sample) {
        return GST_FLOW_EOS;
    }
    stream->frames.fetch_add(1, std::memory_order_relaxed);
    GstBuffer *buffer = gst_sample_get_buffer(sample.get());
    GstCaps *caps = gst_sample_get_caps(sample.get());
    if (buffer == nullptr || caps == nullptr) {
        return GST_FLOW_OK;
    }
    const bool keyframe = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    bool ask_keyframe = false;
    std::unique_lock<std::mutex> hold(stream->mutex);
    std::erase_if(stream->feeds, [&](Feed &feed) {
        // The feed's pipeline shows a frame at its time: the capture time
        // moved onto the feed's running time, never later than now, so the
        // frames keep the spacing of their capture and none waits.  The
        // offset only shrinks, to the shortest way a frame took so far.
        const GstClockTime now = gst_element_get_current_running_time(GST_ELEMENT(feed.src.get()));
        if (!GST_CLOCK_TIME_IS_VALID(now)) {
            return feed.started;  // not playing yet, or stopped for good
        }
        if (!GST_CLOCK_TIME_IS_VALID(pts)) {
            return false;
        }
        const int64_t earliest = static_cast<int64_t>(now) - static_cast<int64_t>(pts);
        if (!feed.started) {
            if (!keyframe) {
                // A viewer's picture starts at a keyframe: asked for once
                // its pipeline plays (the one asked for when it was made
                // may have come before).
                ask_keyframe = ask_keyframe || !feed.asked;
                feed.asked = true;
                return false;
            }
            gst_app_src_set_caps(feed.src.get(), caps);
            feed.offset = earliest;
            feed.started = true;
        }
        feed.offset = std::min(feed.offset, earliest);
        const int64_t moved = static_cast<int64_t>(pts) + feed.offset;
        GstBuffer *copy = gst_buffer_copy(buffer);  // shares the encoded bytes
        GST_BUFFER_PTS(copy) = GST_BUFFER_DTS(copy) =
            moved >= 0 ? static_cast<GstClockTime>(moved) : 0;
        // Any answer but OK: the viewer's media has stopped.
        return gst_app_src_push_buffer(feed.src.get(), copy) != GST_FLOW_OK;
    });
    hold.unlock();
    if (ask_keyframe) {
        stream->encoder->request_keyframe(stream->number);
    }
    return GST_FLOW_OK;
}

gboolean Encoder::on_bus_message(GstBus *, GstMessage *message, gpointer user) {
    auto *encoder = static_cast<Encoder *>(user);
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR:
            encoder->on_failure_(zanthe_gst::bus_error_text(message));
            break;
        case GST_MESSAGE_EOS:
            encoder->on_failure_("the source ended");
            break;
        case GST_MESSAGE_WARNING: {
            GError *warning = nullptr;
            gst_message_parse_warning(message, &warning, nullptr);
            syslog(LOG_WARNING, "%s: %.200s", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)),
                   warning != nullptr ? warning->message : "warning");
            g_clear_error(&warning);
            break;
        }
        default:
            break;
    }
    return G_SOURCE_CONTINUE;
}

std::string program_folder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return "";
    }
    std::string program(path, static_cast<size_t>(length));
    return program.substr(0, program.rfind('/'));
}

bool find_overlay_elements(std::string *error) {
    // Beside the installed program first, so that an installed camera never
    // loads a build tree's plugins.
    return zanthe_gst::load_overlay_elements(
        program_folder(),
        {{ZANTHE_CAMERA_INSTALLED_PLUGIN, ZANTHE_CAMERA_INSTALLED_CAMSIM_PLUGIN},
         {ZANTHE_CAMERA_BUILD_PLUGIN, ZANTHE_CAMERA_BUILD_CAMSIM_PLUGIN}},
        "set GST_PLUGIN_PATH to their folders", error);
}

}  // namespace zanthe_camera
