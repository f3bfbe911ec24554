// zanthe-demo: the whole camera pipeline on one machine.
//
//   zanthe-demo [--seconds N] [--out DIR] [--samples DIR] [--verbose]
//   zanthe-demo --live [--record [--record-seconds N] | --no-record] [--out DIR] ...
//
// starts, each as a process of its own: the set-up (the library and the two
// streams of channel 0), the clients (source clock, stream texts, pictures,
// a canvas of labels, a raw overlay they draw themselves) and the encoder, a
// GStreamer pipeline whose zantheoverlay elements set up every frame of both
// streams at 30 frames a second, and whose camsimblend elements burn the
// overlays into them as the camera does; both
// streams go into mp4 files, every sixth frame into PNG.  Afterwards it
// writes a contact sheet and a preview page and prints where they are.
// Live, only the encoder runs, on the machine's own registry, until it is
// interrupted, and the user places the overlays.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mman.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camsim.h"
#include "demo.hpp"
#include "recording.hpp"
#include "tool_cli.h"
#include "zanthe.h"

// Runs as the launcher or, when the first argument names a role, as one of the processes that the
// launcher starts from this same program. launch() prepares the folders, runs the set-up to its
// end, fixes the time of frame 0 and then starts the clients and the encoder with the same run
// arguments. The encoder's end decides when the run is over: the clients are then told to stop and
// are waited for. Only if the encoder and the clients exited with 0 are the pictures made from the
// frames on disk.
extern char **environ;

namespace demo {

namespace {

// Each name is passed as the word after "client" and reaches client_main as its name argument.
const char *const kClients[] = {"clock", "texts", "pictures", "canvas", "raw"};

const tool_cli kTool = {
    "zanthe-demo",
    "zanthe-demo [--seconds N] [--out DIR] [--samples DIR] [--verbose]\n"
    "       zanthe-demo --live [--record [--record-seconds N] | --no-record] [--out DIR]\n"
    "                   [--samples DIR] [--verbose]",
    "Runs the camera's pipeline on the simulated driver: a set-up process, client\n"
    "processes placing texts, pictures, a canvas and a raw overlay, and an encoder\n"
    "process, a GStreamer pipeline of a moving test picture split into two streams\n"
    "(1920x1080 and 640x360) at 30 frames a second, each through a zantheoverlay\n"
    "and a camsimblend element and x264 into an mp4 file.  Writes every sixth\n"
    "frame of both streams as PNG, a contact sheet and a preview page, and prints\n"
    "the elements' per-frame cost.\n"
    "  --live         the encoder alone, on this machine's registry (made when there\n"
    "                 is none), until interrupted: place your own overlays with\n"
    "                 zanthectl and watch them on the preview page\n"
    "  --record       live: also record both streams, keeping the last 300 s\n"
    "                 (about 250 MB) in five files a stream, the oldest written\n"
    "                 again; a live view is for watching, so live records nothing\n"
    "                 unless asked\n"
    "  --record-seconds N  live: record, keeping the last N s, 5..3600\n"
    "  --no-record    live: record nothing (the default)\n"
    "  --seconds N    how long the encoder runs, 2..600 (default 10; not with --live)\n"
    "  --out DIR      folder for videos, frames and pictures (default ./demo-frames)\n"
    "  --samples DIR  folder with sample.ovl and sample-scalable.ovl\n"
    "                 (default: the installed samples, or the build's)\n"
    "  -v, --verbose  the library's messages on standard error too\n"
    "  -h, --help     this help\n"
    "      --version  the library's version\n"};

// The pid of a started role, or -1.
pid_t start(const std::string &self, const std::vector<std::string> &role) {
    std::vector<std::string> args = {self};
    args.insert(args.end(), role.begin(), role.end());
    std::vector<char *> argv;
    // The pointers are taken only after args is complete, since growing the vector could move the
    // strings. args must also outlive the spawn call.
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number and not -1, so any value but 0 is a failure. The child
    // inherits this process's environment.
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) {
    interrupted = 1;
}

// Its exit status; with `forward`, an interruption of this process is
// passed on to it as that signal.
int wait_for(pid_t pid, int forward = 0) {
    int status = 0;
    bool forwarded = false;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
        if (forward != 0 && interrupted != 0 && !forwarded) {
            kill(pid, forward);
            forwarded = true;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the set-up process to its end; whether it succeeded.
bool set_up(const std::string &program, const Run &run) {
    const pid_t setup = start(program, run.verbose ? std::vector<std::string>{"setup", "--verbose"}
                                                   : std::vector<std::string>{"setup"});
    return setup >= 0 && wait_for(setup) == 0;
}

bool make_folder(const std::string &path) {
    // An existing folder is reused. mkdir makes only the last part of the path, so the parent has
    // to exist.
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// Frames of an earlier run would mix with this run's in the preview.
void remove_old_frames(const std::string &folder) {
    // The bound is the frame count of the longest run main() accepts, 600 * 30 = 18000, and the
    // step follows the frames the encoder captures. A change of either there belongs here too.
    for (int frame = 0; frame < 600 * kFramesPerSecond; frame += kCaptureEvery) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%05d.png", frame);
        if (unlink((folder + name).c_str()) != 0 && errno == ENOENT && frame > 0) {
            break;
        }
    }
}

// The output folder and a folder per stream, made; the pictures checked.
int prepare_folders(Run *run) {
    char resolved[PATH_MAX];
    if (!make_folder(run->out) || realpath(run->out.c_str(), resolved) == nullptr) {
        return tool_cli_failure(&kTool, "cannot make %s: %s", run->out.c_str(),
                                std::strerror(errno));
    }
    run->out = resolved;
    // Absolute, as the encoder and other shells are told them.
    if (realpath(run->samples.c_str(), resolved) != nullptr) {
        run->samples = resolved;
    }
    for (const StreamSize &s : kStreams) {
        const std::string folder = run->out + "/stream" + std::to_string(s.stream);
        if (!make_folder(folder)) {
            return tool_cli_failure(&kTool, "cannot make %s", folder.c_str());
        }
        remove_old_frames(folder);
    }
    for (const char *file : {"/sample.ovl", "/sample-scalable.ovl"}) {
        if (access((run->samples + file).c_str(), R_OK) != 0) {
            return tool_cli_failure(&kTool, "no %s%s (see --samples)", run->samples.c_str(), file);
        }
    }
    return TOOL_EXIT_OK;
}

// zanthe-launch beside this program (installed) or in the build tree.
std::string launcher() {
    for (const std::string &path : {folder_of_program() + "/zanthe-launch",
                                    folder_of_program() + "/../launch/zanthe-launch"}) {
        char resolved[PATH_MAX];
        if (access(path.c_str(), X_OK) == 0 && realpath(path.c_str(), resolved) != nullptr) {
            return resolved;
        }
    }
    return "zanthe-launch";
}

// Live: the encoder alone on the machine's own registry, until interrupted.
int live(const Run &given) {
    Run run = given;
    if (const int status = prepare_folders(&run); status != TOOL_EXIT_OK) {
        return status;
    }
    const std::string program = this_program();
    overlay_table *table = overlay_table_map();
    if (table == MAP_FAILED) {
        if (!set_up(program, run)) {
            return tool_cli_failure(&kTool, "the set-up process failed");
        }
        std::printf(
            "zanthe-demo: this machine had no overlay registry: made one with streams 0 "
            "and 1\n");
    } else {
        overlay_table_unmap(table);
    }
    const std::string page = run.out + "/live.html";
    if (!write_live_preview(page, run.record)) {
        return tool_cli_failure(&kTool, "cannot write %s", page.c_str());
    }
    const std::string l = launcher();
    std::printf(
        "zanthe-demo: live on this machine's registry: channel 0, streams 0 (1920x1080) and 1 "
        "(640x360), %d frames a second; Ctrl-C ends it\n"
        "zanthe-demo: preview (open it in a browser, it follows the newest frames): %s\n"
        "zanthe-demo: from another shell, place, move and hide overlays; they show in both "
        "streams from the next frame:\n"
        "    %s zanthectl text --at 0.05,0.1 --normalised --scaled --colors white,black,shade "
        "--visible \"Hello %%H:%%M:%%S\"\n"
        "    %s zanthectl move HANDLE 0.5,0.5 --normalised --anchor 0.5,0.5\n"
        "    %s zanthectl hide HANDLE\n"
        "    %s zanthectl unhide HANDLE\n"
        "    %s zanthectl image --at 0.97,0.96 --normalised --anchor 1,1 --visible "
        "%s/sample-scalable.ovl\n"
        "    %s zanthectl rm HANDLE\n"
        "    %s zanthectl list\n"
        "  (HANDLE: the number text and image print)\n",
        kFramesPerSecond, page.c_str(), l.c_str(), l.c_str(), l.c_str(), l.c_str(), l.c_str(),
        run.samples.c_str(), l.c_str(), l.c_str());
    if (run.record) {
        std::printf("zanthe-demo: recording the last %d s of each stream: %s, %s\n",
                    run.record_seconds, recording_files(run, kStreams[0]).c_str(),
                    recording_files(run, kStreams[1]).c_str());
    } else {
        std::printf("zanthe-demo: not recording (--record keeps the last %d s of each stream)\n",
                    kDefaultRecordSeconds);
    }
    std::fflush(stdout);
    // An interruption is passed on to the encoder, which finishes its files
    // (Ctrl-C at a terminal reaches it directly as well).
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    run.start_ns = now_ns() + 500000000LL;
    std::vector<std::string> role = {"encoder"};
    const std::vector<std::string> shared = run_arguments(run);
    role.insert(role.end(), shared.begin(), shared.end());
    const pid_t encoder = start(program, role);
    const int encoded = encoder > 0 ? wait_for(encoder, SIGINT) : -1;
    if (encoded != 0) {
        return tool_cli_failure(&kTool, "the encoder failed (%d)", encoded);
    }
    return TOOL_EXIT_OK;
}

int launch(const Run &given) {
    Run run = given;
    if (const int status = prepare_folders(&run); status != TOOL_EXIT_OK) {
        return status;
    }
    const std::string program = this_program();
    if (program.empty()) {
        return tool_cli_failure(&kTool, "cannot find this program");
    }

    std::printf(
        "zanthe-demo: %g s of channel 0, streams 0 (1920x1080) and 1 (640x360), %d "
        "frames a second\n",
        run.seconds, kFramesPerSecond);
    std::fflush(stdout);
    camsim_reset();  // a fresh driver: no overlays of an earlier run

    if (!set_up(program, run)) {
        return tool_cli_failure(&kTool, "the set-up process failed");
    }
    // Frame 0 a moment from now, so that the clients have placed their
    // overlays when the encoder starts.
    run.start_ns = now_ns() + 1500000000LL;
    const std::vector<std::string> shared = run_arguments(run);
    std::vector<pid_t> clients;
    for (const char *client : kClients) {
        std::vector<std::string> role = {"client", client};
        role.insert(role.end(), shared.begin(), shared.end());
        const pid_t pid = start(program, role);
        if (pid > 0) {
            clients.push_back(pid);
        } else {
            std::fprintf(stderr, "zanthe-demo: cannot start client %s\n", client);
        }
    }
    std::vector<std::string> role = {"encoder"};
    role.insert(role.end(), shared.begin(), shared.end());
    const pid_t encoder = start(program, role);
    const int encoded = encoder > 0 ? wait_for(encoder) : -1;

    int failed_clients = 0;
    for (pid_t pid : clients) {
        kill(pid, SIGTERM);
    }
    for (pid_t pid : clients) {
        failed_clients += wait_for(pid) != 0 ? 1 : 0;
    }
    overlay_destroy_all();  // what killed clients left goes with the tables
    overlay_deinit();
    if (encoded != 0) {
        return tool_cli_failure(&kTool, "the encoder failed (%d)", encoded);
    }
    if (failed_clients != 0) {
        return tool_cli_failure(&kTool, "%d client processes failed", failed_clients);
    }
    return write_pictures(run);
}

}  // namespace

}  // namespace demo

int main(int argc, char **argv) {
    using namespace demo;
    Run run;
    if (argc >= 2 && std::strcmp(argv[1], "setup") == 0) {
        run.verbose = argc >= 3 && std::strcmp(argv[2], "--verbose") == 0;
        return setup_main(run);
    }
    if (argc >= 3 && std::strcmp(argv[1], "client") == 0) {
        return parse_run(argc, argv, 3, &run) ? client_main(argv[2], run) : TOOL_EXIT_USAGE;
    }
    if (argc >= 2 && std::strcmp(argv[1], "encoder") == 0) {
        return parse_run(argc, argv, 2, &run) ? encoder_main(run) : TOOL_EXIT_USAGE;
    }

    run.out = "demo-frames";
    run.samples = default_samples();
    static const struct option options[] = {TOOL_CLI_COMMON_OPTIONS,
                                            TOOL_CLI_VERBOSE_OPTION,
                                            {"seconds", required_argument, nullptr, 's'},
                                            {"out", required_argument, nullptr, 'o'},
                                            {"samples", required_argument, nullptr, 'p'},
                                            {"live", no_argument, nullptr, 'l'},
                                            {"record", no_argument, nullptr, 'r'},
                                            {"no-record", no_argument, nullptr, 'n'},
                                            {"record-seconds", required_argument, nullptr, 'k'},
                                            {nullptr, 0, nullptr, 0}};
    bool seconds_given = false;
    int record = -1;  // -1: not told
    int record_seconds = 0;
    int option;
    while ((option = getopt_long(argc, argv, TOOL_CLI_SHORT "v", options, nullptr)) != -1) {
        switch (option) {
            case 'l':
                run.live = true;
                break;
            case 'r':
                record = 1;
                break;
            case 'n':
                record = 0;
                break;
            case 'k': {
                uint32_t seconds = 0;
                if (!tool_cli_uint_arg(&kTool, "--record-seconds", optarg, kMinRecordSeconds,
                                       kMaxRecordSeconds, &seconds)) {
                    return TOOL_EXIT_USAGE;
                }
                record_seconds = static_cast<int>(seconds);
                break;
            }
            case 'v':
                run.verbose = true;
                break;
            case 's': {
                uint32_t seconds = 0;
                if (!tool_cli_uint_arg(&kTool, "--seconds", optarg, 2, 600, &seconds)) {
                    return TOOL_EXIT_USAGE;
                }
                run.seconds = seconds;
                seconds_given = true;
                break;
            }
            case 'o':
                run.out = optarg;
                break;
            case 'p':
                run.samples = optarg;
                break;
            default:
                return tool_cli_common_option(&kTool, option, argv);
        }
    }
    if (optind != argc) {
        return tool_cli_usage_error(&kTool, "unexpected operand '%.64s'", argv[optind]);
    }
    if (run.live && seconds_given) {
        return tool_cli_usage_error(&kTool, "--live runs until interrupted: no --seconds");
    }
    if (!run.live && (record >= 0 || record_seconds > 0)) {
        return tool_cli_usage_error(
            &kTool,
            "--record, --record-seconds and --no-record go with --live (the demo's own "
            "run always writes one mp4 file a stream)");
    }
    if (record == 0 && record_seconds > 0) {
        return tool_cli_usage_error(&kTool, "--record-seconds records: not with --no-record");
    }
    if (run.live) {
        run.record = record == 1 || record_seconds > 0;
        run.record_seconds =
            run.record ? (record_seconds > 0 ? record_seconds : kDefaultRecordSeconds) : 0;
    }
    open_log(run);
    return run.live ? live(run) : launch(run);
}
