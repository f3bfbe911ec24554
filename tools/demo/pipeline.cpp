/*
 * Builds the encoder as a GStreamer pipeline from a text, runs it, and measures what each overlay
 * element costs. The constructor finds elements by name to attach probes and callbacks, so the
 * names in the text and in the lookups must agree. A probe on the camera stamps each buffer with a
 * time from the shared clock; the capture probe and sample callback derive the frame number from
 * that stamp. run() must set the clock's start before the pipeline plays, and reports() belongs
 * after run(), when the streaming threads no longer write the timings.
 */
#include "pipeline.hpp"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include "bus_errors.hpp"
#include "element_plugins.hpp"
#include "recording.hpp"

namespace demo {

namespace {

// Set by stop(), possibly in a signal handler, and polled by run(). It is shared by the whole
// process and not cleared, so a stop asked for before run() ends that run early.
volatile std::sig_atomic_t stop_asked = 0;

// The source has the size of stream 0, which therefore needs no scaler.
constexpr uint32_t kSourceWidth = kStreams[0].width;
constexpr uint32_t kSourceHeight = kStreams[0].height;

// The pipeline in gst-launch syntax; files and callbacks are set afterwards.
std::string pipeline_text(const Run &run) {
    std::string text = "videotestsrc name=camera is-live=true pattern=smpte horizontal-speed=4";
    // The source ends by itself after this many frames: 10 s give 300. A fraction of a frame is
    // cut off. A live run has no such limit and lasts until stop().
    if (!run.live) {
        text += " num-buffers=" + std::to_string(static_cast<int>(run.seconds * kFramesPerSecond));
    }
    text += " ! video/x-raw,format=I420,width=" + std::to_string(kSourceWidth) +
            ",height=" + std::to_string(kSourceHeight) +
            ",framerate=" + std::to_string(kFramesPerSecond) + "/1" +
            // The camera burns the source overlays into its source picture
            // before the scaler: every stream shows them.
            " ! camsimblend name=source channel=0 stream=-1"
            " ! tee name=split";
    // The queue gives each branch of the tee its own thread; without it the streams would be
    // processed one after the other in the source's thread.
    for (const StreamSize &s : kStreams) {
        const std::string n = std::to_string(s.stream);
        text += " split. ! queue";
        if (s.width != kSourceWidth || s.height != kSourceHeight) {
            text += " ! videoscale ! video/x-raw,width=" + std::to_string(s.width) +
                    ",height=" + std::to_string(s.height);
        }
        // Live, on the machine's own registry, a missing stream is added.
        // The encoder sets the stream up; the camera then draws what its
        // driver shows for the stream.
        text += " ! zantheoverlay name=encoder" + n + " channel=0 stream=" + n +
                (run.live ? " add-stream=true" : "") + " ! camsimblend name=blend" + n +
                " channel=0 stream=" + n + " ! tee name=out" + n;
        text += recording_branch(run, s);
        // BGRA in memory is the 0xAARRGGBB word that EncodedFrame holds on a little-endian
        // machine. With sync=false frames are handed over as soon as they arrive. Once 8 samples
        // wait, the appsink blocks its branch instead of using more memory.
        text += " out" + n + ". ! queue name=capture" + n +
                " ! videoconvert ! video/x-raw,format=BGRA ! appsink name=frames" + n +
                " sync=false max-buffers=8";
    }
    return text;
}

// Returns a new reference that the caller must release, or null when no element has that name.
GstElement *child(GstElement *pipeline, const std::string &name) {
    return gst_bin_get_by_name(GST_BIN(pipeline), name.c_str());
}

// The caps that mark a reference timestamp as Unix time; stamp() and capture_time() must use the
// same ones to find each other's meta. The caller releases the reference.
GstCaps *unix_time_caps() {
    static GstStaticCaps caps = GST_STATIC_CAPS("timestamp/x-unix");
    return gst_static_caps_get(&caps);
}

// Multiplies before dividing so that the error does not add up: frame 30 is exactly 1 s after the
// start, while 30 rounded periods of 33333333 ns would fall 10 ns short.
int64_t frame_start_ns(const EncodePipeline::CaptureClock &clock, int64_t frame) {
    return clock.start_ns + frame * 1000000000LL / kFramesPerSecond;
}

// A frame's capture time (its reference-timestamp meta), or -1.
int64_t capture_time(GstBuffer *buffer) {
    // The meta belongs to the buffer, so only the caps are released.
    GstCaps *caps = unix_time_caps();
    const GstReferenceTimestampMeta *meta = gst_buffer_get_reference_timestamp_meta(buffer, caps);
    gst_caps_unref(caps);
    return meta != nullptr ? static_cast<int64_t>(meta->timestamp) : -1;
}

// The number of the frame captured at `time_ns`.
int frame_number(const EncodePipeline::CaptureClock &clock, int64_t time_ns) {
    // Rounds to the nearest frame, because frame_start_ns() rounds down. Frame 1 is at 33333333
    // ns; times 30 that is 999999990, which would give frame 0 without the added half.
    const int64_t since = time_ns - clock.start_ns;
    return static_cast<int>((since * kFramesPerSecond + 500000000LL) / 1000000000LL);
}

}  // namespace

// When each element got its frame, and what each frame cost it.
struct EncodePipeline::Timing {
    std::string name;
    std::string factory;            // zantheoverlay or camsimblend
    GstElement *element = nullptr;  // owned
    int64_t entered_ns = 0;         // the element's streaming thread only
    // Filled by the streaming thread without a lock, so it may be read only once the pipeline has
    // stopped.
    std::vector<double> costs_us;
    // Atomic because run() reads it for the progress while the streaming thread counts.
    std::atomic<int> frames{0};
};

namespace {

// For differences only: unlike the real-time clock, it does not jump when the system's time is
// set.
int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Callbacks on the pads, run in the streaming threads. Their `user` pointers must stay valid until
// the pipeline has stopped.
struct Probes {
    // The camera's own capture time of each frame, as a camera source gives it.
    static GstPadProbeReturn stamp(GstPad *, GstPadProbeInfo *info, gpointer user) {
        auto *clock = static_cast<EncodePipeline::CaptureClock *>(user);
        // Making the buffer writable takes over the old reference and may return a copy, so the
        // result has to go back into the probe's info for the element to pass it on.
        GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        GstCaps *caps = unix_time_caps();
        // The time comes from the count of frames, not from a clock reading: the fourth buffer is
        // stamped start + 100 ms however late it leaves the source.
        gst_buffer_add_reference_timestamp_meta(
            buffer, caps, static_cast<GstClockTime>(frame_start_ns(*clock, clock->next_frame++)),
            GST_CLOCK_TIME_NONE);
        gst_caps_unref(caps);
        return GST_PAD_PROBE_OK;
    }
    // enter() and leave() work as a pair: this relies on the element pushing each frame out before
    // it takes the next.
    static GstPadProbeReturn enter(GstPad *, GstPadProbeInfo *, gpointer user) {
        static_cast<EncodePipeline::Timing *>(user)->entered_ns = monotonic_ns();
        return GST_PAD_PROBE_OK;
    }
    static GstPadProbeReturn leave(GstPad *, GstPadProbeInfo *, gpointer user) {
        auto *timing = static_cast<EncodePipeline::Timing *>(user);
        // The probe runs before the buffer goes to the next element, so the cost leaves out all
        // that follows downstream.
        timing->costs_us.push_back(static_cast<double>(monotonic_ns() - timing->entered_ns) /
                                   1000.0);
        timing->frames.fetch_add(1, std::memory_order_relaxed);
        return GST_PAD_PROBE_OK;
    }
    // Only every kCaptureEvery-th frame goes on to be written as PNG.
    static GstPadProbeReturn every_sixth(GstPad *, GstPadProbeInfo *info, gpointer user) {
        const auto *clock = static_cast<const EncodePipeline::CaptureClock *>(user);
        const int64_t time = capture_time(GST_PAD_PROBE_INFO_BUFFER(info));
        // Decides by the frame's number rather than a counter of its own, so that every stream
        // keeps the same frames (0, 6, 12, ...), as the contact sheet needs. A buffer without a
        // stamp is dropped.
        return time >= 0 && frame_number(*clock, time) % kCaptureEvery == 0 ? GST_PAD_PROBE_OK
                                                                            : GST_PAD_PROBE_DROP;
    }
};

// The pad must be one the element always has. The probe does not own `user`: no release function
// is passed.
void add_probe(GstElement *element, const char *pad_name, GstPadProbeCallback callback,
               gpointer user) {
    GstPad *pad = gst_element_get_static_pad(element, pad_name);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, callback, user, nullptr);
    gst_object_unref(pad);
}

}  // namespace

// Borrows the clock and the sink from the pipeline object, which must outlive the callbacks.
struct EncodePipeline::Capture {
    uint32_t stream;
    const CaptureClock *clock;
    const FrameSink *sink;
};

namespace {

// Runs in the capture branch's own thread. Each stream has one, so the shared sink can be called
// for two streams at the same time and has to allow for that.
GstFlowReturn on_sample(GstAppSink *appsink, gpointer user) {
    const auto *context = static_cast<const EncodePipeline::Capture *>(user);
    GstSample *sample = gst_app_sink_pull_sample(appsink);
    // No sample comes once the appsink has ended or is stopped.
    if (sample == nullptr) {
        return GST_FLOW_EOS;
    }
    GstVideoInfo info;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstVideoFrame frame;
    // A sample that cannot be described or mapped is skipped, and the stream goes on.
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        EncodedFrame encoded;
        encoded.stream = context->stream;
        encoded.time_ns = capture_time(buffer);
        encoded.frame = frame_number(*context->clock, encoded.time_ns);
        encoded.width = static_cast<uint32_t>(GST_VIDEO_FRAME_WIDTH(&frame));
        encoded.height = static_cast<uint32_t>(GST_VIDEO_FRAME_HEIGHT(&frame));
        encoded.argb.resize(static_cast<size_t>(encoded.width) * encoded.height);
        // Copied row by row, because the plane's rows may be padded beyond width * 4 bytes while
        // `argb` is packed.
        for (uint32_t y = 0; y < encoded.height; ++y) {
            std::memcpy(encoded.argb.data() + static_cast<size_t>(y) * encoded.width,
                        static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                            static_cast<size_t>(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                        static_cast<size_t>(encoded.width) * 4);
        }
        // The pixels are copied by now, so the buffer is unmapped before the sink takes its time
        // with the frame.
        gst_video_frame_unmap(&frame);
        (*context->sink)(std::move(encoded));
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

}  // namespace

EncodePipeline::EncodePipeline(const Run &run, FrameSink sink) : sink_(std::move(sink)) {
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(pipeline_text(run).c_str(), &error);
    // The parser can report an error and still return a partly built pipeline. That counts as a
    // failure too: it is released, and pipeline_ stays null so that ok() is false.
    if (error != nullptr) {
        error_ = error->message;
        g_error_free(error);
        if (pipeline != nullptr) {
            gst_object_unref(pipeline);
        }
        return;
    }
    pipeline_ = pipeline;
    GstElement *camera = child(pipeline_, "camera");
    add_probe(camera, "src", Probes::stamp, &clock_);
    gst_object_unref(camera);
    std::vector<std::pair<std::string, std::string>> elements;
    for (const StreamSize &s : kStreams) {
        const std::string n = std::to_string(s.stream);
        elements.emplace_back("encoder" + n, "stream " + n);
        elements.emplace_back("blend" + n, "stream " + n);
        configure_recording(pipeline_, run, s);
        GstElement *capture = child(pipeline_, "capture" + n);
        // On the queue's input, so that frames not wanted are dropped before they are queued and
        // converted.
        add_probe(capture, "sink", Probes::every_sixth, &clock_);
        gst_object_unref(capture);
        // Allocated on its own, so that the address given to the appsink stays the same when the
        // vector grows.
        captures_.push_back(std::make_unique<Capture>(Capture{s.stream, &clock_, &sink_}));
        GstElement *frames = child(pipeline_, "frames" + n);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = on_sample;
        // The appsink copies the callbacks, so the local structure may go; the Capture behind it
        // may not.
        gst_app_sink_set_callbacks(GST_APP_SINK(frames), &callbacks, captures_.back().get(),
                                   nullptr);
        gst_object_unref(frames);
    }
    elements.emplace_back("source", "source picture");
    // The order matters to run(): the first entry is the encoder of the first stream, whose count
    // it reports as progress.
    for (const auto &[element_name, report_name] : elements) {
        auto timing = std::make_unique<Timing>();
        timing->name = report_name;
        // This reference is kept for reports() and released by the destructor.
        timing->element = child(pipeline_, element_name);
        timing->factory = GST_OBJECT_NAME(gst_element_get_factory(timing->element));
        add_probe(timing->element, "sink", Probes::enter, timing.get());
        add_probe(timing->element, "src", Probes::leave, timing.get());
        timings_.push_back(std::move(timing));
    }
}

EncodePipeline::~EncodePipeline() {
    if (pipeline_ != nullptr) {
        // Stops the streaming threads first, since their probes and callbacks use the timings,
        // captures, clock and sink that are destroyed afterwards.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
    }
    for (const std::unique_ptr<Timing> &timing : timings_) {
        gst_object_unref(timing->element);
    }
    if (pipeline_ != nullptr) {
        gst_object_unref(pipeline_);
    }
}

void EncodePipeline::stop() {
    // Nothing but a store to the flag, as a signal handler allows little more; run() does the
    // rest.
    stop_asked = 1;
}

bool EncodePipeline::run(int64_t start_ns, const std::function<void(int)> &progress) {
    // Must come before the pipeline plays, as the first buffer's stamp already uses it.
    clock_.start_ns = start_ns;
    sleep_until_ns(start_ns);
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        GstBus *bus = gst_element_get_bus(pipeline_);
        // Takes an error that is already on the bus, without waiting, because it says more than
        // the failed state change does.
        GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        error_ =
            message != nullptr ? zanthe_gst::bus_error_text(message) : "the pipeline did not start";
        if (message != nullptr) {
            gst_message_unref(message);
        }
        gst_object_unref(bus);
        return false;
    }
    GstBus *bus = gst_element_get_bus(pipeline_);
    bool ended = false, eos_sent = false, failed = false;
    while (!ended) {
        // Waits 100 ms at most, so that a stop is noticed and the progress updated even when the
        // bus is silent.
        GstMessage *message = gst_bus_timed_pop_filtered(
            bus, 100 * GST_MSECOND,
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (message != nullptr) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                error_ = zanthe_gst::bus_error_text(message);
                failed = true;
            }
            ended = true;
            gst_message_unref(message);
        }
        if (stop_asked != 0 && !eos_sent) {
            // The files are finished as at the end of the source.
            gst_element_send_event(pipeline_, gst_event_new_eos());
            // Sent only once. The loop then goes on until the end-of-stream message returns, which
            // the pipeline posts when all its sinks have finished.
            eos_sent = true;
        }
        if (progress) {
            progress(timings_.front()->frames.load(std::memory_order_relaxed));
        }
    }
    gst_object_unref(bus);
    // After this no streaming thread runs any more, so reports() can copy the costs without a
    // lock.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    return !failed;
}

std::vector<ElementReport> EncodePipeline::reports() const {
    std::vector<ElementReport> reports;
    for (const std::unique_ptr<Timing> &timing : timings_) {
        ElementReport report;
        report.name = timing->name;
        report.element = timing->factory;
        report.costs_us = timing->costs_us;
        GstStructure *stats = nullptr;
        // The property hands over a structure that the caller frees. A field the element does not
        // report leaves the 0 in the report.
        g_object_get(timing->element, "stats", &stats, nullptr);
        if (stats != nullptr) {
            gst_structure_get_uint64(stats, "frames", &report.frames);
            gst_structure_get_uint64(stats, "setup-failures", &report.setup_failures);
            gst_structure_get_uint64(stats, "compositions", &report.compositions);
            gst_structure_free(stats);
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

// Each pair names the zantheoverlay plugin and the camsimblend plugin of one tree.
bool find_elements(std::string *error) {
    // Beside the installed demo first, so that an installed tree never
    // loads a build tree's plugins.
    return zanthe_gst::load_overlay_elements(
        folder_of_program(),
        {{ZANTHE_DEMO_INSTALLED_PLUGIN, ZANTHE_DEMO_INSTALLED_CAMSIM_PLUGIN},
         {ZANTHE_DEMO_BUILD_PLUGIN, ZANTHE_DEMO_BUILD_CAMSIM_PLUGIN}},
        "run under zanthe-launch, or set GST_PLUGIN_PATH to their folders", error);
}

}  // namespace demo
