// zanthe-camera: the simulated camera on the network.  One process, one
// GLib main loop: the capture and encoding pipeline with the overlay
// elements, the RTSP server, the HTTP server with the snapshots and the
// ONVIF service.
//
//   zanthe-camera --users FILE [--listen ADDRESS] [--rtsp-port N] [--http-port N]
//                 [--streams WxH,...] [--source TEXT] [--state-dir DIR] [--images DIR] [-v]
#include <glib-unix.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "encoder.hpp"
#include "http_server.hpp"
#include "options.hpp"
#include "registry_setup.hpp"
#include "rtsp_server.hpp"
#include "users.hpp"
#ifdef ZANTHE_CAMERA_ONVIF
#include "onvif/service.hpp"
#endif
#ifdef ZANTHE_CAMERA_WEB
#include "web/service.hpp"
#endif

namespace zanthe_camera {

namespace {

constexpr int kFirstFrameSeconds = 20;

struct MainLoopUnref {
    void operator()(GMainLoop *loop) const { g_main_loop_unref(loop); }
};

// A failure: in the log, and on standard error (which -v mirrors the log to).
int fail(const Options &options, const std::string &what) {
    syslog(LOG_ERR, "%.1024s", what.c_str());
    if (!options.verbose) {
        std::fprintf(stderr, "%s: %s\n", kTool.name, what.c_str());
    }
    return TOOL_EXIT_FAILURE;
}

// Both the log and standard output.
void say(const std::string &what) {
    syslog(LOG_INFO, "%.1024s", what.c_str());
    std::printf("%s: %s\n", kTool.name, what.c_str());
    std::fflush(stdout);
}

bool make_folder(const std::string &path) {
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string default_images() {
    for (const std::string &path : {program_folder() + "/" + ZANTHE_CAMERA_INSTALLED_SAMPLES,
                                    program_folder() + "/" + ZANTHE_CAMERA_BUILD_SAMPLES}) {
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return path;
        }
    }
    return "";
}

struct Run {
    GMainLoop *loop = nullptr;
    int status = TOOL_EXIT_OK;
    const Options *options = nullptr;
};

gboolean on_signal(gpointer user) {
    auto *run = static_cast<Run *>(user);
    g_main_loop_quit(run->loop);
    return G_SOURCE_CONTINUE;
}

#ifdef ZANTHE_CAMERA_ONVIF
onvif::Config onvif_config(const Options &options, const std::vector<users::User> &users,
                           const RtspServer &rtsp, const HttpServer &http) {
    onvif::Config config;
    config.channel = kChannel;
    for (size_t stream = 0; stream < options.streams.size(); ++stream) {
        config.streams.push_back(
            StreamInfo{static_cast<uint32_t>(stream), options.streams[stream].width,
                       options.streams[stream].height, kFramesPerSecond, rtsp.uri(stream),
                       http.uri(HttpServer::snapshot_path(stream))});
    }
    config.users = [users](std::string_view name) -> std::optional<Credentials> {
        for (const users::User &user : users) {
            if (user.name == name) {
                return Credentials{user.password, static_cast<UserLevel>(user.level)};
            }
        }
        return std::nullopt;
    };
    config.state_file = options.state_dir + "/onvif-osds.json";
    config.image_folder = options.image_dir;
    config.device_service_uri = http.uri("/onvif/device_service");
    config.media_service_uri = http.uri("/onvif/media_service");
    return config;
}
#endif

#ifdef ZANTHE_CAMERA_WEB
// The web page: its files installed beside the program or in the source
// tree; ZANTHE_CAMERA_SESSION_SECONDS shortens its logins (for tests).
web::Config web_config(const Options &options, const std::vector<users::User> &users,
                       const RtspServer &rtsp, Encoder *encoder) {
    web::Config config;
    config.channel = kChannel;
    for (size_t stream = 0; stream < options.streams.size(); ++stream) {
        config.streams.push_back({options.streams[stream].width, options.streams[stream].height,
                                  kFramesPerSecond, rtsp.uri(stream)});
    }
    config.users = users;
    config.encoder = encoder;
    config.static_folder = ZANTHE_CAMERA_SOURCE_WEB;
    struct stat info {};
    const std::string installed = program_folder() + "/" + ZANTHE_CAMERA_INSTALLED_WEB;
    if (stat(installed.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        config.static_folder = installed;
    }
    config.picture_folder = options.state_dir + "/web-pictures";
    if (const char *seconds = std::getenv("ZANTHE_CAMERA_SESSION_SECONDS")) {
        const long value = std::strtol(seconds, nullptr, 10);
        if (value > 0 && value <= 7 * 24 * 3600) {
            config.session_seconds = value;
        }
    }
    return config;
}
#endif

int run_camera(Options &options) {
    std::string error;
    const std::optional<std::vector<users::User>> users =
        users::read_file(options.users_file, &error);
    if (!users) {
        return fail(options, error);
    }
    if (options.image_dir.empty()) {
        options.image_dir = default_images();
    }
    if (!make_folder(options.state_dir)) {
        return fail(options, options.state_dir + ": " + std::strerror(errno));
    }
    gst_init(nullptr, nullptr);
    if (!find_overlay_elements(&error)) {
        return fail(options, error);
    }
    RegistrySetup setup;
    if (!set_up_registry(options.streams.size(), &setup, &error)) {
        return fail(options, error);
    }
    if (setup.made_registry) {
        say("this machine had no overlay registry: made one with " +
            std::to_string(options.streams.size()) + " streams");
    }

    const std::unique_ptr<GMainLoop, MainLoopUnref> loop(g_main_loop_new(nullptr, FALSE));
    Run run{loop.get(), TOOL_EXIT_OK, &options};
    const std::unique_ptr<Encoder> encoder = Encoder::make(
        options,
        [&run](const std::string &why) {
            fail(*run.options, why);
            run.status = TOOL_EXIT_FAILURE;
            g_main_loop_quit(run.loop);
        },
        &error);
    if (!encoder) {
        return fail(options, error);
    }
    const std::unique_ptr<RtspServer> rtsp =
        RtspServer::start(options, *users, encoder.get(), &error);
    if (!rtsp) {
        return fail(options, error);
    }
    const std::unique_ptr<HttpServer> http =
        HttpServer::start(options, *users, encoder.get(), &error);
    if (!http) {
        return fail(options, error);
    }
#ifdef ZANTHE_CAMERA_ONVIF
    const std::unique_ptr<onvif::Service> service =
        onvif::attach(http->soup(), onvif_config(options, *users, *rtsp, *http), &error);
    if (!service) {
        return fail(options, "ONVIF: " + error);
    }
#endif
#ifdef ZANTHE_CAMERA_WEB
    const std::unique_ptr<web::Service> page =
        web::attach(http->soup(), web_config(options, *users, *rtsp, encoder.get()), &error);
    if (!page) {
        return fail(options, "web page: " + error);
    }
#endif

    // The pipeline plays once both ports are taken: a camera that cannot
    // listen never disturbs the streams of one that does.
    if (!encoder->start(&error)) {
        return fail(options, error);
    }
    // Ready means every stream has a picture: a snapshot or a viewer right
    // after the addresses are printed gets one.
    const gint64 deadline = g_get_monotonic_time() + kFirstFrameSeconds * G_USEC_PER_SEC;
    for (size_t stream = 0; stream < encoder->streams() && run.status == TOOL_EXIT_OK;) {
        if (encoder->frames(stream) > 0 && encoder->newest_frame(stream)) {
            ++stream;
        } else if (g_get_monotonic_time() > deadline) {
            return fail(options, "no picture from the source in " +
                                     std::to_string(kFirstFrameSeconds) + " s");
        } else if (!g_main_context_iteration(nullptr, FALSE)) {
            g_usleep(10000);
        }
    }
    if (run.status != TOOL_EXIT_OK) {
        return run.status;
    }
    for (size_t stream = 0; stream < options.streams.size(); ++stream) {
        const StreamSize &size = options.streams[stream];
        say("stream " + std::to_string(stream) + " (" + std::to_string(size.width) + "x" +
            std::to_string(size.height) + "): " + rtsp->uri(stream) + " snapshot " +
            http->uri(HttpServer::snapshot_path(stream)));
    }
#ifdef ZANTHE_CAMERA_ONVIF
    say("ONVIF: " + http->uri("/onvif/device_service"));
#endif
#ifdef ZANTHE_CAMERA_WEB
    say("web page: " + http->uri("/"));
#endif
    say("ready; Ctrl-C ends it");

    const guint interrupt = g_unix_signal_add(SIGINT, on_signal, &run);
    const guint terminate = g_unix_signal_add(SIGTERM, on_signal, &run);
    g_main_loop_run(loop.get());
    g_source_remove(interrupt);
    g_source_remove(terminate);
    if (run.status == TOOL_EXIT_OK) {
        say("stopped");
    }
    return run.status;
    // The ONVIF service, the servers and then the encoder (its overlay
    // elements with their driver overlays) end here, in that order.
}

}  // namespace

}  // namespace zanthe_camera

int main(int argc, char **argv) {
    using namespace zanthe_camera;
    Options options;
    bool done = false;
    const int parsed = parse_options(argc, argv, &options, &done);
    if (done) {
        return parsed;
    }
    if (options.verbose) {
        tool_cli_verbose(&kTool);
    }
    // A viewer that goes away mid-write must not end the camera.
    std::signal(SIGPIPE, SIG_IGN);
    return run_camera(options);
}
