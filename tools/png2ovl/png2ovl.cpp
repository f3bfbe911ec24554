// png2ovl: turns a PNG (with its alpha) into an overlay image file.
#include <cstdlib>
#include <new>
#include <string>

#include "png_convert.hpp"

#include "tool_cli.h"

namespace {

// The default size named in this text is set separately at the top of run, so the two have to be
// changed together.
const tool_cli kTool = {
    "png2ovl", "png2ovl [--scalable [--size WIDTHxHEIGHT]] INPUT.png OUTPUT.ovl",
    "Converts a PNG with its alpha into an overlay image file.\n"
    "      --scalable        mark the picture scalable: it is drawn at its own\n"
    "                        size in streams of the --size it is made for and in\n"
    "                        proportion in other streams\n"
    "      --size WxH        the stream size a scalable picture is made for, each\n"
    "                        side 1..65535 (default 1920x1080)\n"
    "  -v, --verbose         also show the library's messages on standard error\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "Older spelling, still taken: -s, --scalable WIDTHxHEIGHT.\n"};

constexpr int kOptionSize = 0x1001;

// The message goes through "%s" because it may hold a file name, and a percent sign in it must not
// be read as a format.
int fail(const std::string &message) {
    return tool_cli_failure(&kTool, "%s", message.c_str());
}

}  // namespace

int run(int argc, char **argv) {
    pictra::Header header;
    // Filled in before the options are read, so a bare --scalable gets 1920x1080 and a given size
    // overwrites it.
    header.reference_width = 1920;
    header.reference_height = 1080;
    bool size_given = false;
    static const option options[] = {TOOL_CLI_COMMON_OPTIONS,
                                     TOOL_CLI_VERBOSE_OPTION,
                                     {"scalable", optional_argument, nullptr, 's'},
                                     {"size", required_argument, nullptr, kOptionSize},
                                     {}};
    int opt;
    // The double colon makes the value optional, and getopt_long then delivers it only when
    // attached, as in "--scalable=640x360". A value in the next word leaves optarg null.
    while ((opt = getopt_long(argc, argv, TOOL_CLI_SHORT "vs::", options, nullptr)) != -1) {
        if (opt == 'v') {
            tool_cli_verbose(&kTool);
            continue;
        }
        if (opt != 's' && opt != kOptionSize) {
            return tool_cli_common_option(&kTool, opt, argv);
        }
        const char *size = optarg;
        // The older "--scalable WxH" gives the size as the next word: one
        // that reads as a size of any value is taken (and checked below).
        if (opt == 's' && size == nullptr && optind < argc) {
            uint32_t w = 0, h = 0;
            // With the full range allowed, "--scalable 0x0 in.png out.ovl" takes "0x0" as a size
            // and has it refused below, rather than counting it as a third operand.
            if (tool_cli_parse_size(argv[optind], 0, UINT32_MAX, &w, &h)) {
                // Moving optind on keeps the word from being read again as an operand.
                size = argv[optind++];
            }
        }
        if (size != nullptr) {
            if (!tool_cli_size_arg(&kTool, opt == 's' ? "--scalable" : "--size", size, 1,
                                   pictra::kMaxSide, &header.reference_width,
                                   &header.reference_height)) {
                return TOOL_EXIT_USAGE;
            }
            size_given = true;
        }
        // Once set it stays set, so a --size after --scalable does not clear it.
        header.scalable = header.scalable || opt == 's';
    }
    // Waits for the end of the loop so that --size and --scalable can come in either order.
    if (size_given && !header.scalable) {
        return tool_cli_usage_error(&kTool, "--size goes with --scalable");
    }
    if (argc - optind != 2) {
        return tool_cli_usage_error(&kTool, "needs an input and an output file");
    }
    const int arg = optind;
    const char *input = argv[arg];
    const char *output = argv[arg + 1];

    // An empty string means success; otherwise it is the message to print.
    const std::string failure = pictra::png_to_ovl(input, output, header);
    if (!failure.empty()) {
        return fail(failure);
    }
    return 0;
}

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        return tool_cli_failure(&kTool, "out of memory");
    }
}
