/*
 * Turns the command line into Options for the camera. parse_options walks the arguments with
 * getopt_long, checks the values it can judge on their own and stores them, then checks what needs
 * the whole line: no operands left over and a users file named. kTool holds the help text and goes
 * to the shared tool_cli helpers with each error. The done flag tells the caller whether to stop
 * with the returned code or to go on.
 */
#include "options.hpp"

#include <gio/gio.h>

#include <cstring>

#include "gobject_ptr.hpp"

namespace zanthe_camera {

// The defaults and limits here are plain text, not taken from Options or kMaxStreams, so a change
// there must be made here by hand too.
const tool_cli kTool = {
    "zanthe-camera", "zanthe-camera --users FILE [OPTION]...",
    "Runs the camera on the network: streams of channel 0 with their overlays over\n"
    "RTSP (rtsp://ADDRESS:8554/stream0, /stream1, ...), a JPEG snapshot of each\n"
    "stream's newest frame and the ONVIF device over HTTP (port 8080).  Makes the\n"
    "overlay registry and the streams when they are missing.  Ends on Ctrl-C or\n"
    "SIGTERM.\n"
    "  --users FILE       the users, one name:level:password a line, level\n"
    "                     Administrator, Operator or User; readable by its owner only\n"
    "  --listen ADDRESS   where to listen (default 127.0.0.1; 0.0.0.0 for every\n"
    "                     network)\n"
    "  --rtsp-port N      RTSP port, 0 for any free one (default 8554)\n"
    "  --http-port N      HTTP port for ONVIF and snapshots, 0 for any free one\n"
    "                     (default 8080)\n"
    "  --streams WxH,...  the streams' sizes, 1 to 4 (default 1920x1080,640x360);\n"
    "                     the first is the size of the source picture\n"
    "  --source TEXT      a GStreamer source in gst-launch syntax in place of the\n"
    "                     moving test picture, e.g. \"v4l2src\" or\n"
    "                     \"videotestsrc pattern=black is-live=true\"; a file plays as\n"
    "                     fast as it decodes unless it ends with identity sync=true\n"
    "  --state-dir DIR    where the ONVIF service keeps the OSDs it made (default\n"
    "                     ./camera-state)\n"
    "  --images DIR       pictures an ONVIF image OSD may name (default: the sample\n"
    "                     pictures)\n"
    "  -v, --verbose      the log's messages on standard error too\n"
    "  -h, --help         this help\n"
    "      --version      the library's version\n"};

namespace {

// Long options without a letter need codes of their own; starting at 0x2000 keeps them clear of
// characters such as 'v' in the same switch.
enum : int {
    kListen = 0x2000,
    kRtspPort,
    kHttpPort,
    kStreams,
    kSource,
    kUsers,
    kStateDir,
    kImages,
};

// Splits at commas and stops at the first bad size. In "1920x1080,640x360" the comma is at 9, so
// the first piece is 9 characters long and start becomes 10; no further comma is found, and the
// rest is the last piece. On false, streams may hold the sizes read so far.
bool parse_streams(const char *text, std::vector<StreamSize> *streams) {
    streams->clear();
    const std::string all(text);
    size_t start = 0;
    for (;;) {
        const size_t comma = all.find(',', start);
        // Without a comma, npos - start is still more than what is left, and substr stops at the
        // end of the string.
        const std::string one = all.substr(start, comma - start);
        StreamSize size{};
        // Even sides: the encoder's 4:2:0 pictures need them.
        if (streams->size() == kMaxStreams ||
            !tool_cli_parse_size(one.c_str(), 16, 4096, &size.width, &size.height) ||
            size.width % 2 != 0 || size.height % 2 != 0) {
            return false;
        }
        streams->push_back(size);
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

}  // namespace

// While done is true the caller must end with the returned code, be it a usage error or the result
// of tool_cli_common_option. done turns false only at the end, once the checks have passed, and
// until then options may be partly filled. A repeated option replaces the earlier value.
int parse_options(int argc, char **argv, Options *options, bool *done) {
    static const struct option long_options[] = {
        TOOL_CLI_COMMON_OPTIONS,
        TOOL_CLI_VERBOSE_OPTION,
        {"listen", required_argument, nullptr, kListen},
        {"rtsp-port", required_argument, nullptr, kRtspPort},
        {"http-port", required_argument, nullptr, kHttpPort},
        {"streams", required_argument, nullptr, kStreams},
        {"source", required_argument, nullptr, kSource},
        {"users", required_argument, nullptr, kUsers},
        {"state-dir", required_argument, nullptr, kStateDir},
        {"images", required_argument, nullptr, kImages},
        {nullptr, 0, nullptr, 0}};
    *done = true;
    int option;
    while ((option = getopt_long(argc, argv, TOOL_CLI_SHORT "v", long_options, nullptr)) != -1) {
        switch (option) {
            case 'v':
                options->verbose = true;
                break;
            case kListen: {
                // The address is parsed only to check it; the text is what is kept. Host names
                // such as localhost are refused, as GInetAddress reads numeric addresses alone.
                const ObjectPtr<GInetAddress> address(g_inet_address_new_from_string(optarg));
                if (!address) {
                    return tool_cli_usage_error(&kTool, "--listen: '%.64s' is no IP address",
                                                optarg);
                }
                options->listen = optarg;
                break;
            }
            case kRtspPort:
                if (!tool_cli_uint_arg(&kTool, "--rtsp-port", optarg, 0, 65535,
                                       &options->rtsp_port)) {
                    return TOOL_EXIT_USAGE;
                }
                break;
            case kHttpPort:
                if (!tool_cli_uint_arg(&kTool, "--http-port", optarg, 0, 65535,
                                       &options->http_port)) {
                    return TOOL_EXIT_USAGE;
                }
                break;
            case kStreams:
                if (!parse_streams(optarg, &options->streams)) {
                    return tool_cli_usage_error(
                        &kTool,
                        "--streams: '%.64s' is not 1 to %zu sizes WxH, each side even and "
                        "16..4096",
                        optarg, kMaxStreams);
                }
                break;
            // Only emptiness is checked here; the source text itself is not parsed yet.
            case kSource:
                if (optarg[0] == '\0') {
                    return tool_cli_usage_error(&kTool, "--source: empty");
                }
                options->source = optarg;
                break;
            case kUsers:
                options->users_file = optarg;
                break;
            case kStateDir:
                options->state_dir = optarg;
                break;
            case kImages:
                options->image_dir = optarg;
                break;
            // Options without a case above end the parsing here, with done still true.
            default:
                return tool_cli_common_option(&kTool, option, argv);
        }
    }
    // getopt_long moves operands behind the options, so after the loop optind stands at the first
    // operand, if there is one.
    if (optind != argc) {
        return tool_cli_usage_error(&kTool, "unexpected operand '%.64s'", argv[optind]);
    }
    // Tested after the loop because options come in any order; this also catches --users with an
    // empty argument.
    if (options->users_file.empty()) {
        return tool_cli_usage_error(&kTool,
                                    "--users FILE is needed: RTSP, snapshots and ONVIF ask "
                                    "for a user");
    }
    *done = false;
    return TOOL_EXIT_OK;
}

}  // namespace zanthe_camera
