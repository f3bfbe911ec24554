// The set-up process: what the camera's start-up does once.
#include <string>

#include "demo.hpp"
#include "tool_cli.h"
#include "zanthe.h"

namespace demo {

// Stops at the first call that fails and returns the failure's exit code; streams added before it
// are not taken back here.
int setup_main(const Run &run) {
    open_log(run);
    static const tool_cli kSetup = {"zanthe-demo setup", "", ""};
    const int initialised = overlay_init(nullptr);
    if (initialised != 0) {
        return tool_cli_library_failure(&kSetup, "overlay_init", initialised);
    }
    for (const StreamSize &s : kStreams) {
        const int added = overlay_add_stream(static_cast<int32_t>(s.stream));
        if (added != 0) {
            // The number is put into the call's text so that the message tells which stream
            // failed.
            const std::string call = "overlay_add_stream(" + std::to_string(s.stream) + ")";
            return tool_cli_library_failure(&kSetup, call.c_str(), added);
        }
    }
    return 0;
}

}  // namespace demo
