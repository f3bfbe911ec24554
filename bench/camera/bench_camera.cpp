// The camera's CPU per frame: its capture and encoding pipeline with the
// overlay elements and the demo's overlays placed, against the same
// pipeline without the overlay elements (a plain RTSP server of the same
// pictures), in one run.  Both serve both streams over RTSP to one viewer
// each (gst-launch-1.0 processes of their own, not counted); the CPU is this
// process's, all threads, over a few seconds after a warm-up.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <cstdio>
#include <string>
#include <vector>

#include "blend_element.h"
#include "camsim.h"
#include "demo_overlays.hpp"
#include "encoder.hpp"
#include "overlay_element.h"
#include "rtsp_server.hpp"
#include "users.hpp"

extern char **environ;

namespace {

using namespace zanthe_camera;

constexpr double kWarmUpSeconds = 1.5;
constexpr double kMeasuredSeconds = 5.0;
const users::User kViewer{"bench", users::Level::kUser, "bench-pass"};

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
        std::vector<char *> argv;
        for (std::string &arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
    }
    ~Viewer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Viewer(const Viewer &) = delete;
    Viewer &operator=(const Viewer &) = delete;

  private:
    pid_t pid_ = -1;
};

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
    const std::unique_ptr<Encoder> encoder = Encoder::make(
        options, [&](const std::string &why) { failed = !(*error = why).empty(); }, error);
    if (!encoder || !encoder->start(error)) {
        return 0;
    }
    const std::unique_ptr<RtspServer> rtsp =
        RtspServer::start(options, {kViewer}, encoder.get(), error);
    if (!rtsp) {
        return 0;
    }
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (size_t stream = 0; stream < options.streams.size(); ++stream) {
        viewers.push_back(std::make_unique<Viewer>(rtsp->uri(stream)));
    }
    iterate_for(kWarmUpSeconds);
    const double cpu_before = cpu_seconds();
    const uint64_t frames_before = encoder->frames(0);
    iterate_for(kMeasuredSeconds);
    const double cpu = cpu_seconds() - cpu_before;
    const uint64_t frames = encoder->frames(0) - frames_before;
    if (failed || frames == 0) {
        *error = failed ? *error : "no frames";
        return 0;
    }
    return cpu * 1e6 / static_cast<double>(frames);
}

void BM_CameraCpuPerFrame(benchmark::State &state) {
    double plain = 0, camera = 0;
    for (auto _ : state) {
        std::string error;
        plain = cpu_us_per_frame(false, &error);
        camera = cpu_us_per_frame(true, &error);
        if (plain == 0 || camera == 0) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.counters["plain_us_per_frame"] = plain;
    state.counters["camera_us_per_frame"] = camera;
    state.counters["ratio"] = camera / plain;
}
BENCHMARK(BM_CameraCpuPerFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    gst_init(&argc, &argv);
    if (!zanthe_overlay_register_static() || !camsim_blend_register_static()) {
        bench::demo_failed("cannot register the elements");
    }
    if (camsim_reset() != 0 || overlay_init(nullptr) != 0 || overlay_add_stream(0) != 0 ||
        overlay_add_stream(1) != 0) {
        bench::demo_failed("cannot set up the camera");
    }
    bench::place_demo_overlays(SAMPLES_DIR, demo::kSecondClock, 0, 1920, 1080);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    overlay_deinit();
    return 0;
}
