// One encoder per stream: a context takes its stream in the stream's record
// (see made_overlays.hpp), and a second context of a stream that a live
// process holds is refused.
#include <sys/types.h>

#include "common/log.hpp"
#include "encoder/context_state.hpp"
#include "zanthe.h"

namespace zanthe::encoder {

bool claim_stream(overlay_stream_context &context, ContextState &state) {
    if (!state.claim.pending) {
        return true;
    }
    const MadeOverlays::Open opened =
        state.made_overlays.open(context.channel, context.stream, context.fd, context.main_table);
    if (opened == MadeOverlays::Open::kRefused) {
        if (!state.claim.refusal_logged) {
            ZLOG_ERR("Stream %u of channel %u already has a stream context, in process %d\n",
                     context.stream, context.channel,
                     static_cast<int>(state.made_overlays.holder()));
            state.claim.refusal_logged = true;
        }
        return false;
    }
    state.claim = StreamClaim{false, false};
    return true;
}

}  // namespace zanthe::encoder

extern "C" int32_t overlay_stream_context_holder(uint32_t channel, uint32_t stream) {
    return static_cast<int32_t>(zanthe::encoder::stream_holder(channel, stream));
}
