// Platform level: the device nodes, and what a channel's node tells
// without an overlay (maximum resolution, GL versions).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/log.hpp"
#include "common/unique_fd.hpp"
#include "driver/payloads.hpp"
#include "driver/request.hpp"
#include "zanthe.h"

using namespace zanthe::driver;

extern "C" {

int o_open_fd(int32_t slot) {
    // Slots are places of the 16-entry descriptor table; no node serves others.
    if (slot < 0 || slot >= OVERLAY_MAX_CHANNELS) {
        return zanthe::NO_FD;
    }
    char path[64];
    if (slot == 0) {
        std::snprintf(path, sizeof path, "/dev/camquad");
    } else {
        std::snprintf(path, sizeof path, "/dev/cam%d", slot - 1);
    }
    return open(path, O_RDWR);
}

int o_close_fd(int fd) {
    return close(fd);
}

int o_get_max_resolution(int fd, uint32_t *width, uint32_t *height) {
    AreaConfigPayload payload{};
    uint32_t w = 0;
    uint32_t h = 0;
    const RequestResult read = request<REQ_AREA_CONFIG>(fd, payload);
    if (read.failed()) {
        errno = read.error;
        ZLOG_ERR("%s: Could not get area configuration: %m\n", "o_get_max_resolution");
    } else if ((payload.orientation & ~2u) == 1) {
        // Codes 1 and 3: the capture area is turned a quarter.
        w = payload.height;
        h = payload.width;
    } else {
        w = payload.width;
        h = payload.height;
    }
    if (width != nullptr) {
        *width = w;
    }
    if (height != nullptr) {
        *height = h;
    }
    return OVERLAY_OK;
}

const char *o_get_supported_gl_versions(void) {
    return access("/dev/galcore", F_OK) == 0 ? "GLES 2.0" : "";
}

}  // extern "C"
