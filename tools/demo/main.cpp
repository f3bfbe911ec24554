// zanthe-demo: the whole camera pipeline on one machine.
//
//   zanthe-demo [--seconds N] [--out DIR] [--samples DIR]
//
// starts, each as a process of its own: the set-up (the library and the two
// streams of channel 0), the clients (source clock, stream texts, pictures,
// a canvas of labels, a raw overlay they draw themselves) and the encoder,
// which sets up every frame of both streams at 30 frames a second and
// writes composed frames as PNG.  Afterwards it writes a contact sheet and
// a preview page and prints where they are.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camsim.h"
#include "demo.hpp"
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

// The range and the defaults in this text repeat what main() sets and checks, so they have to be
// changed together.
const tool_cli kTool = {
    "zanthe-demo", "zanthe-demo [--seconds N] [--out DIR] [--samples DIR]",
    "Runs the camera's pipeline on the simulated driver: a set-up process, client\n"
    "processes placing texts, pictures, a canvas and a raw overlay, and an encoder\n"
    "process setting up every frame of two streams (1920x1080 and 640x360) at 30\n"
    "frames a second.  Writes composed frames of both streams as PNG, a contact\n"
    "sheet and a preview page, and prints the encoder's per-frame set-up cost.\n"
    "  --seconds N    how long the encoder runs, 2..600 (default 10)\n"
    "  --out DIR      folder for frames and pictures (default ./demo-frames)\n"
    "  --samples DIR  folder with sample.ovl and sample-scalable.ovl\n"
    "                 (default: samples beside the build's tools)\n"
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

int wait_for(pid_t pid) {
    int status = 0;
    // A signal caught while waiting is no end of the child, so the wait is repeated on EINTR.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A child ended by a signal gets 128 plus the signal's number, as in a shell: SIGTERM gives
    // 128 + 15 = 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string folder_of_program() {
    char path[PATH_MAX];
    // readlink does not terminate the text, so one byte is kept free for the zero written below.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return ".";
    }
    path[n] = '\0';
    std::string folder(path);
    return folder.substr(0, folder.rfind('/'));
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

int launch(const Run &given) {
    Run run = given;
    char resolved[PATH_MAX];
    // realpath needs an existing path, so the folder is made first. From here on the children and
    // the printed messages use the absolute path.
    if (!make_folder(run.out) || realpath(run.out.c_str(), resolved) == nullptr) {
        return tool_cli_failure(&kTool, "cannot make %s: %s", run.out.c_str(),
                                std::strerror(errno));
    }
    run.out = resolved;
    for (const StreamSize &s : kStreams) {
        const std::string folder = run.out + "/stream" + std::to_string(s.stream);
        if (!make_folder(folder)) {
            return tool_cli_failure(&kTool, "cannot make %s", folder.c_str());
        }
        remove_old_frames(folder);
    }
    // Checked before a process is started, so a wrong --samples ends the run with one message.
    for (const char *file : {"/sample.ovl", "/sample-scalable.ovl"}) {
        if (access((run.samples + file).c_str(), R_OK) != 0) {
            return tool_cli_failure(&kTool, "no %s%s (see --samples)", run.samples.c_str(), file);
        }
    }
    const std::string self = "/proc/self/exe";
    char program[PATH_MAX];
    const ssize_t n = readlink(self.c_str(), program, sizeof program - 1);
    if (n <= 0) {
        return tool_cli_failure(&kTool, "cannot find this program");
    }
    program[n] = '\0';

    std::printf(
        "zanthe-demo: %g s of channel 0, streams 0 (1920x1080) and 1 (640x360), %d "
        "frames a second\n",
        run.seconds, kFramesPerSecond);
    // The children write to the same stdout. Without the flush this line could appear after theirs
    // when the output goes to a file or a pipe.
    std::fflush(stdout);
    camsim_reset();  // a fresh driver: no overlays of an earlier run

    // Waited for before anything else starts, so the clients and the encoder find the set-up done.
    const pid_t setup = start(program, {"setup"});
    if (setup < 0 || wait_for(setup) != 0) {
        return tool_cli_failure(&kTool, "the set-up process failed");
    }
    // Frame 0 a moment from now, so that the clients have placed their
    // overlays when the encoder starts.
    run.start_ns = now_ns() + 1500000000LL;
    // Must come after start_ns is set, because the arguments carry it to every role. All processes
    // thus count from the same frame 0, 1.5 s ahead.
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
    // Blocks for the whole run, as the encoder ends by itself after its last frame. A failed start
    // gives -1 and goes on to stop the clients all the same.
    const int encoded = encoder > 0 ? wait_for(encoder) : -1;

    int failed_clients = 0;
    // All clients are signalled before the first is waited for, so they shut down side by side.
    for (pid_t pid : clients) {
        kill(pid, SIGTERM);
    }
    for (pid_t pid : clients) {
        // A client has to catch SIGTERM and exit with 0. One that simply dies of the signal yields
        // 143 and counts as failed.
        failed_clients += wait_for(pid) != 0 ? 1 : 0;
    }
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
    // Roles are recognised before option parsing and only as the first argument. The set-up is
    // started without run arguments and gets the defaults of Run.
    if (argc >= 2 && std::strcmp(argv[1], "setup") == 0) {
        return setup_main(Run{});
    }
    Run run;
    if (argc >= 3 && std::strcmp(argv[1], "client") == 0) {
        // The 3 is the index of the first argument after "client" and the name; the encoder has no
        // name, so its arguments begin at 2.
        return parse_run(argc, argv, 3, &run) ? client_main(argv[2], run) : TOOL_EXIT_USAGE;
    }
    if (argc >= 2 && std::strcmp(argv[1], "encoder") == 0) {
        return parse_run(argc, argv, 2, &run) ? encoder_main(run) : TOOL_EXIT_USAGE;
    }

    run.out = "demo-frames";
    // Goes up two folders from the program: for /b/tools/demo/zanthe-demo this is /b/samples.
    run.samples = folder_of_program() + "/../../samples";
    static const struct option options[] = {TOOL_CLI_COMMON_OPTIONS,
                                            {"seconds", required_argument, nullptr, 's'},
                                            {"out", required_argument, nullptr, 'o'},
                                            {"samples", required_argument, nullptr, 'p'},
                                            {nullptr, 0, nullptr, 0}};
    int option;
    while ((option = getopt_long(argc, argv, TOOL_CLI_SHORT, options, nullptr)) != -1) {
        switch (option) {
            case 's': {
                uint32_t seconds = 0;
                if (!tool_cli_uint_arg(&kTool, "--seconds", optarg, 2, 600, &seconds)) {
                    return TOOL_EXIT_USAGE;
                }
                run.seconds = seconds;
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
    // After the loop optind is the index of the first argument that is no option, so anything
    // short of argc is a stray operand.
    if (optind != argc) {
        return tool_cli_usage_error(&kTool, "unexpected operand '%.64s'", argv[optind]);
    }
    return launch(run);
}
