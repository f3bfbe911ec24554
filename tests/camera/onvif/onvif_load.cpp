// zanthe-camera under load on loopback: CLIENTS concurrent ONVIF clients,
// each on its own keep-alive connection, doing GetOSDs (as a User) and
// SetOSD (as an Operator, moving one of four text OSDs) in turn with
// WS-Security digests, while a viewer of each stream decodes every frame
// over RTSP.  It fails on any failed request, on a stream that delivered
// fewer frames than 30 a second over the measured time (or a gap between
// two frames' timestamps of more than one and a half frames), and on the
// camera's resident memory growing by more than RSS_MIB between the end of
// the warm-up and the end of the run.
//
//   onvif_load [--clients N] [--seconds S] [--warm-up-seconds W] [--rss-mib M]
//
// Defaults: 64 clients for 30 s (the full run, by hand); ctest runs a short
// one.  Runs inside tests/support/isolate.sh (the camera's registry is in a
// private /dev/shm).
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera_process.hpp"
#include "onvif_fixture.hpp"

namespace {

using onvif_test::envelope;
using onvif_test::text_osd;
using zt::username_token;

constexpr double kFramesPerSecond = 30.0;
// Client c moves the OSD with index c % kOsds, so with 64 clients 16 of them write to the same OSD
// at the same time.
constexpr int kOsds = 4;

struct Options {
    int clients = 64;
    int seconds = 30;
    // The warm-up is part of seconds, not added to it: the defaults measure 30 - 3 = 27 seconds.
    int warm_up_seconds = 3;
    int rss_mib = 16;
};

// Arguments come in pairs of a name and a whole number from 1 to 3600. An unknown name or a name
// without a value fails.
bool parse(int argc, char **argv, Options *options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        int *target = name == "--clients"           ? &options->clients
                      : name == "--seconds"         ? &options->seconds
                      : name == "--warm-up-seconds" ? &options->warm_up_seconds
                      : name == "--rss-mib"         ? &options->rss_mib
                                                    : nullptr;
        if (target == nullptr || i + 1 >= argc) {
            return false;
        }
        char *end = nullptr;
        const long value = std::strtol(argv[++i], &end, 10);
        // Trailing characters, as in "12x", leave end short of the terminator. An empty argument
        // parses as 0 and a number too large for long is clamped to its limit, so the range check
        // turns both away.
        if (*end != '\0' || value < 1 || value > 3600) {
            return false;
        }
        *target = static_cast<int>(value);
    }
    // The warm-up must be shorter than the run, or there would be no time left to measure and the
    // rates would be divided by nearly nothing.
    return options->warm_up_seconds < options->seconds;
}

// The camera's resident memory in KiB, 0 when unknown.
long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of "VmRSS:"; atol passes over the blanks and stops at the
            // unit, so "VmRSS:   20480 kB" gives 20480.
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

// Gives the present UTC time with a fraction of a second. The camera is a separate process, so the
// fixed time that the fixture stamps on its requests is of no use here.
std::string created_now() {
    GDateTime *now = g_date_time_new_now_utc();
    gchar *text = g_date_time_format(now, "%Y-%m-%dT%H:%M:%S.%fZ");
    g_date_time_unref(now);
    std::string created = text;
    g_free(text);
    return created;
}

// One client: a libsoup session (one keep-alive connection) on its thread.
class Client {
  public:
    // With max-conns at 1 the session reuses one connection for its calls, and a request fails
    // after 10 seconds without progress on the socket.
    explicit Client(int port)
        : session_(soup_session_new_with_options("timeout", 10, "max-conns", 1, nullptr)),
          url_("http://127.0.0.1:" + std::to_string(port) + "/onvif/media_service") {}
    ~Client() { g_object_unref(session_); }
    // A copy would hold the same session pointer and release it a second time.
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // The answer to `body` as `user`; empty with `failure` set unless it is
    // a 200 that holds `expected`.
    std::string call(const std::string &user, const std::string &password, const std::string &body,
                     const std::string &expected, std::string *failure) {
        // The serial separates the calls of one client, and the object's address separates clients
        // that exist at the same time, so concurrent threads do not send the same nonce.
        const std::string nonce = "load-" + std::to_string(++serial_) + "-" +
                                  std::to_string(reinterpret_cast<uintptr_t>(this));
        const std::string request =
            envelope(body, username_token(user, password, nonce, created_now()));
        SoupMessage *message = soup_message_new("POST", url_.c_str());
        GBytes *bytes = g_bytes_new(request.data(), request.size());
        soup_message_set_request_body_from_bytes(message, "application/soap+xml; charset=utf-8",
                                                 bytes);
        // The message keeps its own reference to the body, so this one can go before the request
        // is sent.
        g_bytes_unref(bytes);
        GError *error = nullptr;
        GBytes *answer = soup_session_send_and_read(session_, message, nullptr, &error);
        // The status must be read before the message is released.
        const unsigned status = soup_message_get_status(message);
        g_object_unref(message);
        std::string text;
        if (answer != nullptr) {
            gsize size = 0;
            const auto *data = static_cast<const char *>(g_bytes_get_data(answer, &size));
            text.assign(data, size);
            g_bytes_unref(answer);
        }
        // A 200 alone is not enough: the answer must also name the expected response element.
        // Since that name is not empty, a successful call never returns "", and callers can take
        // an empty result as failure.
        if (error != nullptr || status != 200 || text.find(expected) == std::string::npos) {
            *failure = (error != nullptr ? std::string(error->message)
                                         : "HTTP " + std::to_string(status)) +
                       ": " + text.substr(0, 300);
            g_clear_error(&error);
            return "";
        }
        return text;
    }

  private:
    SoupSession *session_;
    std::string url_;
    uint64_t serial_ = 0;
};

// A viewer of one stream, decoding every frame: how many, and the longest
// step between two frames' timestamps.
class FrameCounter {
  public:
    explicit FrameCounter(const std::string &uri) {
        pipeline_ = gst_parse_launch(
            "rtspsrc name=client protocols=tcp latency=100 ! rtph264depay ! avdec_h264 ! "
            "appsink name=frames sync=false",
            nullptr);
        GstElement *client = gst_bin_get_by_name(GST_BIN(pipeline_), "client");
        g_object_set(client, "location", uri.c_str(), "user-id", zt::kCameraViewer, "user-pw",
                     zt::kCameraViewerPassword, nullptr);
        gst_object_unref(client);
        GstElement *frames = gst_bin_get_by_name(GST_BIN(pipeline_), "frames");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = on_sample;
        // The callback is set before the pipeline starts, so the first frames are counted too. It
        // receives this object's address, so a FrameCounter must stay where it was made.
        gst_app_sink_set_callbacks(GST_APP_SINK(frames), &callbacks, this, nullptr);
        gst_object_unref(frames);
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~FrameCounter() {
        // Going to the NULL state stops the streaming threads, so on_sample no longer runs when
        // the members are destroyed.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    FrameCounter(const FrameCounter &) = delete;
    FrameCounter &operator=(const FrameCounter &) = delete;

    uint64_t frames() const { return frames_.load(); }
    // From now on the longest step is measured afresh.
    void restart_gap() {
        const std::lock_guard<std::mutex> hold(mutex_);
        longest_step_ = 0;
    }
    GstClockTime longest_step() const {
        const std::lock_guard<std::mutex> hold(mutex_);
        return longest_step_;
    }

  private:
    // Runs on a GStreamer streaming thread while main reads the results, hence the atomic counter
    // and the mutex around the timestamps.
    static GstFlowReturn on_sample(GstAppSink *sink, gpointer user) {
        auto *self = static_cast<FrameCounter *>(user);
        GstSample *sample = gst_app_sink_pull_sample(sink);
        if (sample == nullptr) {
            return GST_FLOW_EOS;
        }
        const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
        gst_sample_unref(sample);
        {
            const std::lock_guard<std::mutex> hold(self->mutex_);
            // The first frame has no predecessor, and a frame without a timestamp breaks the chain
            // for the next one as well. Timestamps are unsigned, so without the last condition a
            // step backwards would wrap round to a huge value.
            if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(self->last_pts_) &&
                pts > self->last_pts_) {
                self->longest_step_ = std::max(self->longest_step_, pts - self->last_pts_);
            }
            self->last_pts_ = pts;
        }
        ++self->frames_;
        return GST_FLOW_OK;
    }

    GstElement *pipeline_ = nullptr;
    std::atomic<uint64_t> frames_{0};
    mutable std::mutex mutex_;
    GstClockTime last_pts_ = GST_CLOCK_TIME_NONE;
    GstClockTime longest_step_ = 0;
};

// Matches the end of the opening tag whatever its prefix: "<trt:OSDToken>OSD_1</trt:OSDToken>"
// gives "OSD_1". An empty answer from a failed call gives "", so main needs a single check for
// both failures.
std::string token_in(const std::string &answer) {
    const std::string key = "OSDToken>";
    const size_t at = answer.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const size_t from = at + key.size();
    return answer.substr(from, answer.find('<', from) - from);
}

std::string osd_body(const char *operation, const std::string &token, const std::string &text,
                     double x, double y) {
    // With the coordinates used here the text is at most 54 characters, for example with x -0.90
    // and y 0.90, so it fits with room to spare.
    char position[96];
    std::snprintf(position, sizeof position,
                  "<tt:Type>Custom</tt:Type><tt:Pos x=\"%.2f\" y=\"%.2f\"/>", x, y);
    return std::string("<trt:") + operation + ">" +
           text_osd(token, "VideoSourceConfig_0",
                    "<tt:Type>Plain</tt:Type><tt:FontSize>32</tt:FontSize><tt:PlainText>" + text +
                        "</tt:PlainText>",
                    position) +
           "</trt:" + operation + ">";
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: %s [--clients N] [--seconds S] [--warm-up-seconds W] [--rss-mib M]\n",
                     argv[0]);
        return 2;
    }
    gst_init(&argc, &argv);
    // Cleared before the camera starts, so that nothing an earlier run left there carries over.
    std::filesystem::remove_all(zt::scratch_dir() + "/camera-state");
    zt::CameraProcess camera(ZANTHE_CAMERA,
                             {"--source", "videotestsrc pattern=black is-live=true"});
    if (!camera.ready()) {
        std::fprintf(stderr, "the camera did not start:\n%s%s", camera.out().c_str(),
                     camera.err().c_str());
        return 1;
    }
    const int port = camera.http_port();

    // Filled before the client threads start and only read afterwards, so they share it without a
    // lock.
    std::vector<std::string> tokens;
    {
        Client admin(port);
        for (int i = 0; i < kOsds; ++i) {
            std::string failure;
            // The OSDs are stacked down the left side, at y 0.9, 0.5, 0.1 and -0.3.
            const std::string answer = admin.call(
                zt::kCameraAdmin, zt::kCameraAdminPassword,
                osd_body("CreateOSD", "", "Load " + std::to_string(i), -0.9, 0.9 - 0.4 * i),
                "CreateOSDResponse", &failure);
            tokens.push_back(token_in(answer));
            if (tokens.back().empty()) {
                std::fprintf(stderr, "CreateOSD failed: %s\n", failure.c_str());
                return 1;
            }
        }
    }

    std::vector<std::unique_ptr<FrameCounter>> viewers;
    for (int stream = 0; stream < 2; ++stream) {
        viewers.push_back(std::make_unique<FrameCounter>(camera.rtsp_uri(stream)));
    }
    // The load begins only once both viewers have decoded 30 frames, about a second of video, so
    // the time to connect does not count as lost frames.
    const auto viewers_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::any_of(viewers.begin(), viewers.end(),
                       [](const auto &v) { return v->frames() < 30; })) {
        if (std::chrono::steady_clock::now() > viewers_deadline) {
            std::fprintf(stderr, "the viewers got no frames\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> requests{0}, failures{0};
    std::mutex first_failure_mutex;
    std::string first_failure;
    std::vector<std::thread> clients;
    for (int c = 0; c < options.clients; ++c) {
        // The index is captured by value because the loop changes it. The rest is captured by
        // reference, so the threads must be joined before main's variables go.
        clients.emplace_back([&, c] {
            Client client(port);
            // Even rounds read and odd rounds write. The x position follows round % 100, so it
            // moves from -0.89 at round 1 to 0.09 at round 99 and then starts again.
            for (uint64_t round = 0; !stop.load(); ++round) {
                std::string failure;
                const bool ok =
                    round % 2 == 0
                        ? !client
                               .call(zt::kCameraViewer, zt::kCameraViewerPassword, "<trt:GetOSDs/>",
                                     "GetOSDsResponse", &failure)
                               .empty()
                        : !client
                               .call(zt::kCameraAdmin, zt::kCameraAdminPassword,
                                     osd_body("SetOSD", tokens[c % kOsds],
                                              "Load " + std::to_string(c % kOsds),
                                              -0.9 + 0.01 * static_cast<double>(round % 100),
                                              0.9 - 0.4 * (c % kOsds)),
                                     "SetOSDResponse", &failure)
                               .empty();
                ++requests;
                if (!ok) {
                    ++failures;
                    const std::lock_guard<std::mutex> hold(first_failure_mutex);
                    // Keeps only the first message; later failures are just counted.
                    if (first_failure.empty()) {
                        first_failure = failure;
                    }
                }
            }
        });
    }

    std::this_thread::sleep_for(std::chrono::seconds(options.warm_up_seconds));
    // The clients already run during the warm-up, so these readings are baselines under load.
    // Failed requests are not rebased: one during the warm-up fails the run too.
    const long rss_warm = rss_kib(camera.pid());
    const uint64_t requests_warm = requests.load();
    std::vector<uint64_t> frames_warm;
    for (const auto &viewer : viewers) {
        frames_warm.push_back(viewer->frames());
        viewer->restart_gap();
    }
    const auto measured_from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds - options.warm_up_seconds));
    // Takes the time that really passed, as the sleep may last longer than asked and the expected
    // frame count depends on it.
    const double measured =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - measured_from).count();
    // The closing values are read while the clients still run; stopping them first would bring
    // idle time into the figures.
    const long rss_end = rss_kib(camera.pid());
    const uint64_t requests_measured = requests.load() - requests_warm;
    std::vector<uint64_t> frames;
    std::vector<GstClockTime> steps;
    for (size_t i = 0; i < viewers.size(); ++i) {
        frames.push_back(viewers[i]->frames() - frames_warm[i]);
        steps.push_back(viewers[i]->longest_step());
    }
    stop.store(true);
    // After the joins nothing writes first_failure any more, so it is read below without its
    // mutex.
    for (std::thread &client : clients) {
        client.join();
    }
    // The viewers disconnect before the camera is told to end.
    viewers.clear();

    // A frame of slack at either end of the measured time.
    const double expected = kFramesPerSecond * measured;
    // This is 50 ms. A regular step is about 33.3 ms, while a single missing frame makes it about
    // 66.7 ms and is caught.
    const auto longest_allowed = static_cast<GstClockTime>(1.5 * GST_SECOND / kFramesPerSecond);
    int faults = 0;
    std::printf("%d clients, %d s (%.1f s measured after %d s of warm-up)\n", options.clients,
                options.seconds, measured, options.warm_up_seconds);
    std::printf("requests: %llu (%.0f a second), failed: %llu\n",
                static_cast<unsigned long long>(requests.load()),
                static_cast<double>(requests_measured) / measured,
                static_cast<unsigned long long>(failures.load()));
    if (failures.load() != 0) {
        std::printf("first failure: %s\n", first_failure.c_str());
        ++faults;
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        std::printf("stream%zu: %llu frames decoded, %.1f expected, longest step %.1f ms\n", i,
                    static_cast<unsigned long long>(frames[i]), expected,
                    static_cast<double>(steps[i]) / 1e6);
        // Over 27 measured seconds 810 frames are expected and 808 are enough.
        if (static_cast<double>(frames[i]) < expected - 2 || steps[i] > longest_allowed) {
            std::printf("stream%zu lost frames\n", i);
            ++faults;
        }
    }
    std::printf(
        "camera VmRSS: %ld KiB after the warm-up, %ld KiB at the end (%+ld KiB, at most "
        "%d MiB allowed)\n",
        rss_warm, rss_end, rss_end - rss_warm, options.rss_mib);
    // Both readings are in KiB, so the default of 16 MiB allows a growth of 16384. Memory that
    // shrank passes, but an unknown first reading fails the run, since there is nothing to compare
    // with.
    if (rss_warm == 0 || rss_end - rss_warm > long{options.rss_mib} * 1024) {
        ++faults;
    }
    // An unclean exit counts as a fault, even when the load itself went well.
    if (camera.stop(SIGTERM) != 0) {
        std::printf("the camera did not end cleanly:\n%s\n", camera.err().c_str());
        ++faults;
    }
    std::printf("%s\n", faults == 0 ? "PASS" : "FAIL");
    return faults == 0 ? 0 : 1;
}
