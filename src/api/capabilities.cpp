// Facts about the platform and its channels.
#include "common/log.hpp"
#include "zanthe.h"

extern "C" void overlay_get_caps(overlay_caps *caps) {
    oc_get_overlay_caps(caps);
}

extern "C" int overlay_get_channel_fd(uint32_t channel) {
    return oc_get_fd(static_cast<int32_t>(channel));
}

// Both outputs are required: if either pointer is null, neither is written. With no return value,
// the log message is the only sign of that, so callers should initialise their variables
// beforehand.
extern "C" void overlay_get_max_resolution(uint32_t channel, uint32_t *width, uint32_t *height) {
    if (width == nullptr || height == nullptr) {
        ZLOG_ERR("Must provide valid pointers as input\n");
        return;
    }
    oc_get_max_resolution(channel, width, height);
}

extern "C" const char *overlay_get_supported_gl_versions(void) {
    return oc_get_supported_gl_versions();
}
