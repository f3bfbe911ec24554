// Setting up one encode request of a stream: the refresh of the local
// overlays, the stream's own overlays and the request's ids when the request
// was set up for another overlay set, and the per-frame texts, made again
// while the tables change under it.
#include <cstdint>

#include "common/log.hpp"
#include "encoder/context_state.hpp"
#include "encoder/encoder_internal.hpp"
#include "zanthe.h"

namespace {

// Set-ups a call makes at most while the tables keep changing under it.
constexpr int kSetUpRounds = 3;

// One set-up: -1 when the refresh fails or there is no main table.
int set_up_once(overlay_stream_context *context, overlay_encode_request *request,
                const text_modifier_args *args) {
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

}  // namespace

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
    // A client may destroy or re-make a raw overlay while the set-up runs;
    // the driver hands its kernel id to the next overlay made, maybe another
    // stream's, and the map written would show that one.  So the tables are
    // looked at again once the map is written: unchanged, the map named only
    // this stream's overlays when they were; changed, the set-up is made
    // again.  Still changing after the last round, the map keeps only the
    // overlays the stream made itself until the next frame.
    const zanthe::encoder::RecordOverlays recording(context);
    for (int round = 1;; ++round) {
        const int result = set_up_once(context, request, args);
        if (result != OVERLAY_OK || !zanthe::encoder::tables_changed(*context)) {
            return result;
        }
        if (round == kSetUpRounds) {
            zanthe::encoder::set_own_visible_map(context);
            return OVERLAY_OK;
        }
    }
}
