// Platform level: the encode request's overlay fields and the refresh hook,
// which on this platform need no driver request.
#include "zanthe.h"

extern "C" {

uint32_t o_encode_get_version(const overlay_encode_request *request) {
    return request != nullptr ? request->overlay_version : 0;
}

void o_encode_set_version(overlay_encode_request *request, uint32_t version) {
    if (request != nullptr) {
        request->overlay_version = version;
    }
}

// This platform keeps no overlay ids in the request.
int o_encode_set_overlay_id(overlay_encode_request * /*request*/, int32_t slot,
                            uint32_t /*kernel_id*/) {
    return slot < 0 || slot > 7 ? OVERLAY_ERR_INVALID_ARG : OVERLAY_OK;
}

// Nothing is stored, so there is never an id to report.
int o_encode_get_overlay_id(const overlay_encode_request * /*request*/, int32_t /*slot*/) {
    return OVERLAY_ERR_GENERAL;
}

int o_force_refresh_overlays(int /*fd*/) {
    return OVERLAY_OK;
}

}  // extern "C"
