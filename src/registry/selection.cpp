// Selection of the overlays one stream shows: channel-wide and stream
// overlays that pass the stream's type filter, the 8 of highest priority.
// Called by the encoder side with the main table lock held.
#include <sys/mman.h>

#include "registry/selection.hpp"

#include <cstring>
#include <optional>

#include "registry/registry_internal.hpp"
#include "zanthe.h"

using namespace zanthe::registry;

namespace {

// The stream a selection is made for, when it takes only that stream's
// overlays.
struct ForStream {
    uint32_t channel;
    int32_t stream;
    bool takes(const overlay_entry &entry) const {
        return entry.on_source == 0 && entry.channel == channel &&
               (entry.stream == -1 || entry.stream == stream);
    }
};

// Adds the array's overlays that pass the filter to the working array, from
// the last place to the first; re-sorts the array when some did not pass.
// An overlay of another stream is passed over as if it were not listed.
void collect(overlay_table *table, int8_t *array, int8_t *working, uint32_t filter,
             const std::optional<ForStream> &only) {
    bool passed_over = false;
    for (int place = OVERLAY_HANDLE_ARRAY_SIZE - 1; place >= 0; --place) {
        const int8_t held = array[place];
        if (!is_slot_index(held) || (only && !only->takes(table->slots[held].entry))) {
            continue;
        }
        if (_overlay_entry_ok(&table->slots[held], filter)) {
            _add_handle_to_array(table, held, working, kWorkingPlaces);  // -9: left out
        } else {
            passed_over = true;
        }
    }
    if (passed_over) {
        _sort_handle_array(table, array);
    }
}

int select(overlay_table *table, overlay_stream_table *stream_table, overlay_table_slot *slots_out,
           int32_t *handles_out, int32_t channel, uint32_t filter,
           const std::optional<ForStream> &only) {
    if (!is_mapped(table) || slots_out == nullptr || handles_out == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    // The main table has arrays for channels 0..15 only.
    if (channel < 0 || channel >= OVERLAY_MAX_CHANNELS) {
        return OVERLAY_ERR_BAD_CHANNEL;
    }
    int8_t working[kWorkingPlaces];
    std::memset(working, 0xFF, sizeof(working));
    for (int k = 0; k < OVERLAY_HANDLE_ARRAY_SIZE; ++k) {
        slots_out[k].in_use = 0;
        slots_out[k].entry.kernel_id = 0;
    }

    collect(table, table->channel_handles[channel], working, filter, only);
    if (is_mapped(stream_table) && stream_table->populated == 1) {
        collect(table, stream_table->handles, working, filter, only);
    }

    for (int k = 0; k < OVERLAY_HANDLE_ARRAY_SIZE; ++k) {
        if (is_slot_index(working[k])) {
            handles_out[k] = working[k] + 1;
            std::memcpy(&slots_out[k], &table->slots[working[k]], sizeof(overlay_table_slot));
        } else {
            handles_out[k] = OVERLAY_ERR_BAD_HANDLE;
        }
    }
    return 0;
}

}  // namespace

namespace zanthe::registry {

int select_stream_entries(overlay_table *table, overlay_stream_table *stream_table,
                          overlay_table_slot *slots_out, int32_t *handles_out, uint32_t channel,
                          uint32_t stream, uint32_t filter) {
    // A channel beyond the table's arrays selects nothing (refused below).
    const auto as_channel = static_cast<int32_t>(channel >= OVERLAY_MAX_CHANNELS ? -1 : channel);
    return select(table, stream_table, slots_out, handles_out, as_channel, filter,
                  ForStream{channel, static_cast<int32_t>(stream)});
}

}  // namespace zanthe::registry

extern "C" {

int overlay_table_get_entries(overlay_table *table, overlay_stream_table *stream_table,
                              overlay_table_slot *slots_out, int32_t *handles_out, int32_t channel,
                              int32_t, uint32_t filter) {
    return select(table, stream_table, slots_out, handles_out, channel, filter, std::nullopt);
}

}  // extern "C"
