// The camera's CPU per frame: its capture and encoding pipeline with the
// overlay elements and the demo's overlays placed, against the same
// pipeline without the overlay elements (a plain RTSP server of the same
// pictures), in one run.  Both serve both streams over RTSP to one viewer
// each (gst-launch-1.0 processes of their own, not counted); the CPU is this
// process's, all threads, over a few seconds after a warm-up.  And how soon
// a viewer sees an overlay shown or hidden through the library.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "blend_element.h"
#include "camsim.h"
#include "demo_overlays.hpp"
#include "encoder.hpp"
#include "overlay_element.h"
#include "rtsp_server.hpp"
#include "text_overlay.hpp"
#include "users.hpp"
#ifdef BENCH_CAMERA_ONVIF
#include <libsoup/soup.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "http_server.hpp"
#include "onvif/service.hpp"
#include "soap_security.hpp"
#endif

// posix_spawn takes the environment explicitly; passing this process's own lets the viewers run
// with the same GStreamer settings and library paths.
extern char **environ;

namespace {

using namespace zanthe_camera;

// The viewers connect and the pipelines start within this time, so that their set-up is kept out
// of the measured window.
constexpr double kWarmUpSeconds = 1.0;
constexpr double kMeasuredSeconds = 3.0;
// Rounds of both, taken in turn, so that a change of the machine's load
// falls on both alike; the medians are reported.
constexpr int kRounds = 3;
const users::User kViewer{"bench", users::Level::kUser, "bench-pass"};

// User and system time of all threads of this process. Seconds and microseconds are summed apart
// and joined at the end: 1 s + 2 s and 250000 us + 500000 us give 3.75. RUSAGE_SELF leaves child
// processes out, which is why the spawned viewers do not count.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A gst-launch-1.0 viewer of `uri`, ended with the object.
class Viewer {
  public:
    explicit Viewer(const std::string &uri) {
        std::vector<std::string> args = {GST_LAUNCH,
                                         "-q",
                                         "rtspsrc",
                                         "location=" + uri,
                                         "user-id=" + kViewer.name,
                                         "user-pw=" + kViewer.password,
                                         "protocols=tcp",
                                         "!",
                                         "fakesink",
                                         "sync=false"};
        // argv holds pointers into the strings of args, so args must stay unchanged and alive
        // until posix_spawn has returned. The list has to end with a null pointer.
        std::vector<char *> argv;
        for (std::string &arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // posix_spawn reports failure by its return value and may leave pid_ undefined. Setting it
        // back to -1 keeps the destructor from signalling a process that is not ours.
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
    }
    ~Viewer() {
        if (pid_ > 0) {
            // Waiting after the signal reaps the child and makes sure it has ended before the next
            // measurement starts.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would signal and wait for the same process a second time.
    Viewer(const Viewer &) = delete;
    Viewer &operator=(const Viewer &) = delete;

  private:
    pid_t pid_ = -1;
};

// Turns the default main context for the given time. The iteration does not block, so the deadline
// is checked even when nothing happens; the 2 ms sleep when idle keeps the waiting itself from
// adding much CPU to what cpu_seconds() reads.
void iterate_for(double seconds) {
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    while (g_get_monotonic_time() < end) {
        if (!g_main_context_iteration(nullptr, FALSE)) {
            g_usleep(2000);
        }
    }
}

// Microseconds of CPU per frame of stream 0, the camera's pipeline with or
// without the overlay elements.
double cpu_us_per_frame(bool overlays, std::string *error) {
    Options options;
    options.overlays = overlays;
    options.rtsp_port = 0;
    bool failed = false;
    // The callback writes to failed and *error by reference. Both outlive the encoder, which is
    // declared after them and so destroyed first. An empty message does not count as a failure.
    const std::unique_ptr<Encoder> encoder = Encoder::make(
        options, [&](const std::string &why) { failed = !(*error = why).empty(); }, error);
    // A result of 0 stands for failure here and below, with the reason left in *error; the caller
    // tests for exactly 0.
    if (!encoder || !encoder->start(error)) {
        return 0;
    }
    const std::unique_ptr<RtspServer> rtsp =
        RtspServer::start(options, {kViewer}, encoder.get(), error);
    if (!rtsp) {
        return 0;
    }
    // Declared last and so destroyed first: the viewers end while the server and the encoder they
    // read from still exist.
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (size_t stream = 0; stream < options.streams.size(); ++stream) {
        viewers.push_back(std::make_unique<Viewer>(rtsp->uri(stream)));
    }
    iterate_for(kWarmUpSeconds);
    // CPU time and frame count are read together at both ends of the window, so that they cover
    // the same span. The CPU is that of both streams, yet it is divided by the frames of stream 0
    // alone.
    const double cpu_before = cpu_seconds();
    const uint64_t frames_before = encoder->frames(0);
    iterate_for(kMeasuredSeconds);
    const double cpu = cpu_seconds() - cpu_before;
    const uint64_t frames = encoder->frames(0) - frames_before;
    // Also guards the division below against a window without a frame.
    if (failed || frames == 0) {
        *error = failed ? *error : "no frames";
        return 0;
    }
    // For example, 1.5 s of CPU over 90 frames gives about 16667 us per frame.
    return cpu * 1e6 / static_cast<double>(frames);
}

// Takes a copy, so sorting leaves the caller's order alone. Of 3 values it returns index 1, the
// middle one; of 10 it returns index 5, the upper of the two middle ones. The list must not be
// empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The results are the counters; the time the library reports for the iteration covers all rounds
// with their warm-ups and says little.
void BM_CameraCpuPerFrame(benchmark::State &state) {
    std::vector<double> plain, camera, ratios;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            std::string error;
            plain.push_back(cpu_us_per_frame(false, &error));
            camera.push_back(cpu_us_per_frame(true, &error));
            if (plain.back() == 0 || camera.back() == 0) {
                state.SkipWithError(error.c_str());
                return;
            }
            // Each ratio pairs two runs made one after the other, and the median is taken of these
            // ratios. With plain 100, 200, 100 and camera 110, 210, 130 the ratios are 1.1, 1.05
            // and 1.3, so 1.1 is reported, whereas the two medians, 100 and 130, would give 1.3.
            ratios.push_back(camera.back() / plain.back());
        }
    }
    state.counters["plain_us_per_frame"] = median(plain);
    state.counters["camera_us_per_frame"] = median(camera);
    state.counters["ratio"] = median(ratios);
}
// A single iteration, since the function repeats its rounds itself.
BENCHMARK(BM_CameraCpuPerFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

// The first frame that came after `since` and whose box is red (`red`) or
// not: frames that reached the viewer after `since`, that frame included,
// and microseconds; false after `give_up_us`.
template <typename Viewer>
bool wait_for_frame(const Viewer &viewer, size_t before, gint64 since, bool red, gint64 give_up_us,
                    double *frames, double *milliseconds) {
    // give_up_us is a point on the monotonic clock, not a duration. Frames are stamped on arrival
    // by the viewer, so polling every 2 ms or so delays the discovery but does not change the
    // measured times.
    while (g_get_monotonic_time() < give_up_us) {
        iterate_for(0.002);
        // Viewer is the template parameter here and hides the class above; any type will do whose
        // seen() gives a list of at_us and red. The list is a copy, so it can be scanned while
        // frames keep arriving.
        const auto seen = viewer.seen();
        for (size_t i = before; i < seen.size(); ++i) {
            // With before = 40, say frame 40 came 5 ms before since, frame 41 came 10 ms after it
            // with the box still unchanged, and frame 42 came 43 ms after it with the change. Then
            // i stops at 42, frames becomes 2 (41 and 42) and milliseconds 43.
            if (seen[i].at_us >= since && seen[i].red == red) {
                size_t after = 0;
                for (size_t j = before; j <= i; ++j) {
                    after += seen[j].at_us >= since ? 1 : 0;
                }
                *frames = static_cast<double>(after);
                *milliseconds = static_cast<double>(seen[i].at_us - since) / 1000.0;
                return true;
            }
        }
    }
    // On a timeout *frames and *milliseconds keep the values they had.
    return false;
}

// A viewer in this process: for each decoded frame of stream 0, when it
// arrived and whether the box watched is red in it (at least `min_red` of
// its pixels).
class RedBoxViewer {
  public:
    struct Seen {
        gint64 at_us;
        bool red;
    };
    // Pixels from x0, y0 up to but not including x1, y1.
    struct Box {
        int x0, y0, x1, y1;
    };
    RedBoxViewer(const std::string &uri, Box box, int min_red) : box_(box), min_red_(min_red) {
        // The settings keep the viewer's own delay small: latency=0 drops the jitter buffer's
        // wait, one decoder thread avoids the frames that frame threading holds back, and
        // sync=false hands frames over at once instead of at their clock time. BGRx gives
        // on_sample one plane of 4 bytes a pixel.
        const std::string text =
            "rtspsrc name=client protocols=tcp latency=0 ! rtph264depay ! avdec_h264 max-threads=1 "
            "! "
            "videoconvert ! video/x-raw,format=BGRx ! appsink name=frames sync=false";
        pipeline_ = gst_parse_launch(text.c_str(), nullptr);
        GstElement *client = gst_bin_get_by_name(GST_BIN(pipeline_), "client");
        // Address and credentials are set as properties, so they need no quoting in the pipeline
        // text.
        g_object_set(client, "location", uri.c_str(), "user-id", kViewer.name.c_str(), "user-pw",
                     kViewer.password.c_str(), nullptr);
        gst_object_unref(client);
        GstElement *frames = gst_bin_get_by_name(GST_BIN(pipeline_), "frames");
        // The callbacks are in place before the pipeline plays, so that the first frame is not
        // missed. They keep the address of this object, which therefore must not be copied or
        // moved.
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = on_sample;
        gst_app_sink_set_callbacks(GST_APP_SINK(frames), &callbacks, this, nullptr);
        gst_object_unref(frames);
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~RedBoxViewer() {
        // Going to the NULL state stops the streaming threads, so on_sample no longer runs when
        // the mutex and the list are destroyed.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    RedBoxViewer(const RedBoxViewer &) = delete;
    RedBoxViewer &operator=(const RedBoxViewer &) = delete;
    // Frames are only ever appended, so an index taken from one call's size is still right in a
    // later, longer copy.
    std::vector<Seen> seen() const {
        const std::lock_guard<std::mutex> hold(mutex_);
        return seen_;
    }

  private:
    // Runs on a streaming thread of the pipeline, not on the thread that calls seen(); the list is
    // the state the two share.
    static GstFlowReturn on_sample(GstAppSink *sink, gpointer user) {
        auto *self = static_cast<RedBoxViewer *>(user);
        GstSample *sample = gst_app_sink_pull_sample(sink);
        if (sample == nullptr) {
            return GST_FLOW_EOS;
        }
        GstVideoInfo info;
        GstVideoFrame frame;
        bool red = false;
        // A frame that cannot be mapped, or is smaller than the box, is still recorded, as not
        // red, so that the count of frames stays complete.
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
            gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            const Box &b = self->box_;
            if (GST_VIDEO_FRAME_WIDTH(&frame) >= b.x1 && GST_VIDEO_FRAME_HEIGHT(&frame) >= b.y1) {
                int reds = 0;
                for (int y = b.y0; y < b.y1; ++y) {
                    // Rows are stepped by the stride, as they may be padded beyond width * 4
                    // bytes.
                    const auto *row =
                        static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                        y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
                    for (int x = b.x0; x < b.x1; ++x) {
                        const uint8_t *pixel = row + x * 4;  // B, G, R, x
                        // Limits rather than pure red, because encoding and colour conversion
                        // shift the values: B, G, R of 10, 20, 230 counts, 80, 80, 230 does not.
                        reds += pixel[2] > 200 && pixel[1] < 60 && pixel[0] < 60;
                    }
                }
                red = reds >= self->min_red_;
            }
            gst_video_frame_unmap(&frame);
        }
        gst_sample_unref(sample);
        // Taken only after the pixels are examined, so that seen() does not wait for the scan. The
        // time is read under the lock, which keeps the list in order of time.
        const std::lock_guard<std::mutex> hold(self->mutex_);
        self->seen_.push_back({g_get_monotonic_time(), red});
        return GST_FLOW_OK;
    }

    Box box_;
    int min_red_;
    GstElement *pipeline_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

// From showing (or hiding) a stream text through the library to the first
// frame a viewer decodes that shows the change: frames that reached the
// viewer after the call returned, that frame included, and milliseconds.
void BM_OverlayToViewerFrame(benchmark::State &state) {
    Options options;
    options.rtsp_port = 0;
    // On a black picture the red of the text is what can turn the watched box red.
    options.source = "videotestsrc pattern=black is-live=true";
    std::string error;
    const std::unique_ptr<Encoder> encoder = Encoder::make(
        options, [](const std::string &) {}, &error);
    std::unique_ptr<RtspServer> rtsp;
    // A failure of any step leaves rtsp null, so the one test below covers them all.
    if (encoder && encoder->start(&error)) {
        rtsp = RtspServer::start(options, {kViewer}, encoder.get(), &error);
    }
    if (!rtsp) {
        state.SkipWithError(error.c_str());
        return;
    }
    overlay_text_desc text = zt::one_colour_text_desc("Gate 4", 48, OVERLAY_COLOR_RED, 400, 200);
    const int handle = overlay_text_create(&text, 0, 0, 0);
    // The box is a single pixel, 83 to the right of and 30 below the text's position. It has to
    // lie on a stroke of a letter, so a change of text, size, font or position needs a new pixel.
    RedBoxViewer viewer(rtsp->uri(0), {483, 230, 484, 231}, 1);  // a pixel of the text
    // Time for the viewer to connect and decode its first frames before the first change.
    iterate_for(2.0);
    std::vector<double> frames, milliseconds;
    bool shown = false;
    for (auto _ : state) {
        // Ten changes in the one iteration: five times shown and five times hidden, beginning with
        // shown.
        for (int change = 0; change < 10; ++change) {
            shown = !shown;
            // The index is taken before the call and the time after it. A frame that arrives
            // during the call is in the range searched but older than answered, and so is not
            // counted.
            const size_t before = viewer.seen().size();
            overlay_set_visibility(handle, shown ? 1 : 0, 0);
            const gint64 answered = g_get_monotonic_time();
            double f = 0, ms = 0;
            if (!wait_for_frame(viewer, before, answered, shown, answered + 3 * G_USEC_PER_SEC, &f,
                                &ms)) {
                state.SkipWithError("the change never reached the viewer");
                break;
            }
            frames.push_back(f);
            milliseconds.push_back(ms);
            // Lets frames of the new state settle in before the next change.
            iterate_for(0.2);
        }
    }
    overlay_destroy(handle);
    // median() and max_element need at least one value, and there is none if the first change
    // already failed.
    if (!frames.empty()) {
        state.counters["frames_median"] = median(frames);
        state.counters["frames_max"] = *std::max_element(frames.begin(), frames.end());
        state.counters["ms_median"] = median(milliseconds);
        state.counters["ms_max"] = *std::max_element(milliseconds.begin(), milliseconds.end());
    }
}
BENCHMARK(BM_OverlayToViewerFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

#ifdef BENCH_CAMERA_ONVIF
const users::User kOperator{"bench-operator", users::Level::kOperator, "bench-operator-pass"};

// A SOAP request to the media service on a thread of its own (with a main
// context of its own) while this thread turns the service's main loop.
struct SoapAnswer {
    // Stays 0 when no response was received.
    unsigned status = 0;
    std::string body;
    gint64 at_us = 0;  // when the whole answer was read
};
SoapAnswer post_media(const std::string &url, const std::string &operation) {
    // Static, so that the number goes on from call to call and each token gets a string of its
    // own: bench-camera-1, bench-camera-2 and so on.
    static std::atomic<uint64_t> serial{0};
    const std::string request =
        bench::soap_envelope(bench::username_token(kOperator.name, kOperator.password,
                                                   "bench-camera-" + std::to_string(++serial)),
                             operation);
    SoapAnswer answer;
    std::atomic<bool> done{false};
    // The service answers from the main context that this thread turns. A blocking request made
    // here would keep it from answering until the request timed out, hence the second thread. It
    // uses locals by reference, which holds because it is joined before they go.
    std::thread client([&] {
        GMainContext *context = g_main_context_new();
        // Makes the session work in this context and leaves the default one to the other thread.
        g_main_context_push_thread_default(context);
        SoupSession *session = soup_session_new_with_options("timeout", 5, nullptr);
        SoupMessage *message = soup_message_new("POST", url.c_str());
        GBytes *bytes = g_bytes_new(request.data(), request.size());
        soup_message_set_request_body_from_bytes(message, "application/soap+xml; charset=utf-8",
                                                 bytes);
        g_bytes_unref(bytes);
        GBytes *body = soup_session_send_and_read(session, message, nullptr, nullptr);
        // Read before the body is copied, so that the copying does not count as part of the
        // answer's time.
        answer.at_us = g_get_monotonic_time();
        answer.status = soup_message_get_status(message);
        if (body != nullptr) {
            gsize size = 0;
            const auto *data = static_cast<const char *>(g_bytes_get_data(body, &size));
            answer.body.assign(data, size);
            g_bytes_unref(body);
        }
        g_object_unref(message);
        g_object_unref(session);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        // Stored last, when the answer is complete and the client's objects are released.
        done.store(true);
    });
    // Sleeps only 200 us when idle, less than iterate_for, as any wait here delays the service's
    // answer.
    while (!done.load()) {
        if (!g_main_context_iteration(nullptr, FALSE)) {
            g_usleep(200);
        }
    }
    client.join();
    return answer;
}

// Begins with a space, since it is put right after an element's name.
const char kMediaNamespaces[] =
    " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
    " xmlns:tt=\"http://www.onvif.org/ver10/schema\"";

// A red plain text of stream 0 whose upper left corner is at 960, 810 of
// 1920x1080 (Custom 0, -0.5), as an ONVIF client asks for it.
std::string create_red_text() {
    // ONVIF positions run from -1 to 1 with y pointing up: x = 0 gives (0 + 1) / 2 * 1920 = 960,
    // and y = -0.5 gives (1 + 0.5) / 2 * 1080 = 810.
    return std::string("<trt:CreateOSD") + kMediaNamespaces +
           "><trt:OSD><tt:VideoSourceConfigurationToken>VideoSourceConfig_0"
           "</tt:VideoSourceConfigurationToken><tt:Type>Text</tt:Type><tt:Position><tt:Type>Custom"
           "</tt:Type><tt:Pos x=\"0\" y=\"-0.5\"/></tt:Position><tt:TextString><tt:Type>Plain"
           "</tt:Type><tt:FontSize>48</tt:FontSize><tt:FontColor><tt:Color X=\"255\" Y=\"0\" "
           "Z=\"0\" Colorspace=\"http://www.onvif.org/ver10/colorspace/RGB\"/></tt:FontColor>"
           "<tt:PlainText>Gate 4</tt:PlainText></tt:TextString></trt:OSD></trt:CreateOSD>";
}

// The text searched for is 9 characters long and leaves out the namespace prefix, so any prefix
// matches. From <trt:OSDToken>abc</trt:OSDToken> it takes what lies between at + 9 and the next
// '<', abc. An answer without a token gives an empty string, which the caller treats as a failure.
std::string token_of(const std::string &answer) {
    const size_t at = answer.find("OSDToken>");
    return at == std::string::npos ? std::string()
                                   : answer.substr(at + 9, answer.find('<', at + 9) - at - 9);
}

// From CreateOSD's answer (the camera's own HTTP server and ONVIF service,
// WS-Security as clients send it) to the first frame a viewer decodes that
// shows the OSD: frames that reached the viewer after the answer, that
// frame included, and milliseconds.  Each OSD is deleted (and its absence
// seen) before the next one is made.
void BM_CreateOsdToViewerFrame(benchmark::State &state) {
    Options options;
    options.rtsp_port = 0;
    options.http_port = 0;
    options.source = "videotestsrc pattern=black is-live=true";
    std::string error;
    const std::unique_ptr<Encoder> encoder = Encoder::make(
        options, [](const std::string &) {}, &error);
    std::unique_ptr<RtspServer> rtsp;
    std::unique_ptr<HttpServer> http;
    if (encoder && encoder->start(&error)) {
        rtsp = RtspServer::start(options, {kViewer}, encoder.get(), &error);
        http = HttpServer::start(options, {kViewer, kOperator}, encoder.get(), &error);
    }
    if (!rtsp || !http) {
        state.SkipWithError(error.c_str());
        return;
    }
    // A new directory for each run, so that the service finds no OSDs stored by an earlier one.
    gchar *state_dir = g_dir_make_tmp("bench-camera-XXXXXX", nullptr);
    onvif::Config config;
    for (size_t stream = 0; stream < options.streams.size(); ++stream) {
        config.streams.push_back(StreamInfo{static_cast<uint32_t>(stream),
                                            options.streams[stream].width,
                                            options.streams[stream].height, 30, rtsp->uri(stream),
                                            http->uri(HttpServer::snapshot_path(stream))});
    }
    // Knows the operator alone; for other names, kViewer's included, it finds no credentials.
    config.users = [](std::string_view name) -> std::optional<Credentials> {
        if (name == kOperator.name) {
            return Credentials{kOperator.password, UserLevel::kOperator};
        }
        return std::nullopt;
    };
    const std::string state_file =
        std::string(state_dir != nullptr ? state_dir : "/tmp") + "/onvif-osds.json";
    config.state_file = state_file;
    config.device_service_uri = http->uri("/onvif/device_service");
    config.media_service_uri = http->uri("/onvif/media_service");
    // Attached only now because the configuration needs the addresses of both running servers.
    std::unique_ptr<onvif::Service> service = onvif::attach(http->soup(), config, &error);
    if (!service) {
        state.SkipWithError(error.c_str());
        g_free(state_dir);
        return;
    }
    const std::string url = config.media_service_uri;
    // The box starts at the text's upper left corner and has 200 x 60 = 12000 pixels, of which 200
    // must be red. Unlike a single pixel, this does not depend on where exactly the strokes fall.
    RedBoxViewer viewer(rtsp->uri(0), {960, 810, 1160, 870}, 200);
    iterate_for(2.0);
    std::vector<double> frames, milliseconds;
    for (auto _ : state) {
        for (int round = 0; round < 10; ++round) {
            double f = 0, ms = 0;
            size_t before = viewer.seen().size();
            const SoapAnswer made = post_media(url, create_red_text());
            const std::string token = token_of(made.body);
            if (made.status != 200 || token.empty()) {
                state.SkipWithError(("CreateOSD failed: " + made.body.substr(0, 200)).c_str());
                break;
            }
            // Counted from the time the client thread read the answer, not from when post_media
            // returned.
            if (!wait_for_frame(viewer, before, made.at_us, true, made.at_us + 3 * G_USEC_PER_SEC,
                                &f, &ms)) {
                state.SkipWithError("the OSD never reached the viewer");
                break;
            }
            frames.push_back(f);
            milliseconds.push_back(ms);
            // Taken anew, so that the search for the OSD's absence begins after the frames already
            // seen.
            before = viewer.seen().size();
            const SoapAnswer deleted =
                post_media(url, std::string("<trt:DeleteOSD") + kMediaNamespaces +
                                    "><trt:OSDToken>" + token + "</trt:OSDToken></trt:DeleteOSD>");
            // The deletion is waited for but not recorded: f and ms are overwritten and not
            // stored. Without this wait the next round could take a frame with the old OSD for the
            // new one.
            if (deleted.status != 200 ||
                !wait_for_frame(viewer, before, deleted.at_us, false,
                                deleted.at_us + 3 * G_USEC_PER_SEC, &f, &ms)) {
                state.SkipWithError("DeleteOSD failed or never reached the viewer");
                break;
            }
            iterate_for(0.2);
        }
    }
    // The service goes before the directory that holds its state file is removed.
    service.reset();
    if (state_dir != nullptr) {
        std::filesystem::remove_all(state_dir);
        g_free(state_dir);
    }
    if (!frames.empty()) {
        state.counters["frames_median"] = median(frames);
        state.counters["frames_max"] = *std::max_element(frames.begin(), frames.end());
        state.counters["ms_median"] = median(milliseconds);
        state.counters["ms_max"] = *std::max_element(milliseconds.begin(), milliseconds.end());
    }
}
BENCHMARK(BM_CreateOsdToViewerFrame)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char **argv) {
    gst_init(&argc, &argv);
    // The pipelines refer to the elements by name, so these must be registered before an encoder
    // is made.
    if (!zanthe_overlay_register_static() || !camsim_blend_register_static()) {
        bench::demo_failed("cannot register the elements");
    }
    // Both streams are added because the encoder serves both.
    if (camsim_reset() != 0 || overlay_init(nullptr) != 0 || overlay_add_stream(0) != 0 ||
        overlay_add_stream(1) != 0) {
        bench::demo_failed("cannot set up the camera");
    }
    // Placed once for the whole run; the plain and the camera pipeline differ only in
    // Options::overlays.
    bench::place_demo_overlays(SAMPLES_DIR, demo::kSecondClock, 0, 1920, 1080);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    overlay_deinit();
    return 0;
}
