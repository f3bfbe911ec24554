// An overlay's buffer described for other users of it.
#include "api/api_internal.hpp"
#include "zanthe.h"

extern "C" int overlay_get_drm_info(int32_t handle, overlay_drm_info *info) {
    if (info == nullptr) {
        return OVERLAY_ERR_GENERAL;
    }
    const zanthe::api::LockedEntry locked(handle);
    if (!locked.found()) {
        return OVERLAY_ERR_GENERAL;
    }
    *info = oc_overlay_to_drm_info(&locked.entry());
    return OVERLAY_OK;
}
