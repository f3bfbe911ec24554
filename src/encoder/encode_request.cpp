// Setting up one encode request of a stream: the refresh of the local
// overlays, the stream's own overlays and the request's ids when the request
// was set up for another overlay set, and the per-frame texts.
#include <cstdint>

#include "common/log.hpp"
#include "zanthe.h"

extern "C" ZANTHE_API int overlay_setup_in_encreq(overlay_stream_context *context,
                                                  overlay_encode_request *request,
                                                  const text_modifier_args *args) {
    if (context == nullptr) {
        ZLOG_ERR("Need a valid stream context to setup a encode request\n");
        return OVERLAY_ERR_GENERAL;
    }
    if (request == nullptr) {
        ZLOG_ERR("Need a valid encode request to set up\n");
        return OVERLAY_ERR_GENERAL;
    }
    const int refreshed = overlay_get_entries(context);
    if (refreshed < 0) {
        return OVERLAY_ERR_GENERAL;
    }
    const uint32_t rebuild = refreshed == 1 ? 1 : 0;
    if (context->main_table == nullptr) {
        ZLOG_WARN("Main table not yet set up\n");
        return OVERLAY_ERR_GENERAL;
    }
    uint32_t version_changed = 0;
    if (context->version != o_encode_get_version(request)) {
        o_encode_set_version(request, context->version);
        _render_static_components(context, request, rebuild);
        oc_force_refresh_overlays_for_channel(context->channel);
        if (rebuild != 0) {
            _set_visible_map(context);
        }
        version_changed = 1;
    }
    _handle_text_updates_per_frame(context, request, args, version_changed);
    return OVERLAY_OK;
}
