// The selection of one stream's overlays, for the encoder side.
#pragma once

#include <cstdint>

#include "zanthe.h"

namespace zanthe::registry {

// The selection of overlay_table_get_entries, for the stream `stream` of
// `channel`: of what the arrays list, only overlays of that channel for
// every stream of it or for that stream, and none drawn on the channel's
// source, compete for the 8 places.  Stream tables are named by stream
// number alone and any process may write any slot index into any array, so
// the arrays may list overlays the stream must not show.  The caller holds
// the table lock.  overlay_table_get_entries's results.
int select_stream_entries(overlay_table *table, overlay_stream_table *stream_table,
                          overlay_table_slot *slots_out, int32_t *handles_out, uint32_t channel,
                          uint32_t stream, uint32_t filter);

}  // namespace zanthe::registry
