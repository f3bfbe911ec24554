// The set-up process: what the camera's start-up does once.
#include <cstdio>

#include "demo.hpp"
#include "zanthe.h"

namespace demo {

int setup_main(const Run &run) {
    open_log(run);
    const int initialised = overlay_init(nullptr);
    if (initialised != 0) {
        std::fprintf(stderr, "zanthe-demo setup: overlay_init failed: %d (%s)\n", initialised,
                     overlay_strerror(initialised));
        return 1;
    }
    for (const StreamSize &s : kStreams) {
        const int added = overlay_add_stream(static_cast<int32_t>(s.stream));
        if (added != 0) {
            std::fprintf(stderr, "zanthe-demo setup: overlay_add_stream(%u) failed: %d (%s)\n",
                         s.stream, added, overlay_strerror(added));
            return 1;
        }
    }
    return 0;
}

}  // namespace demo
