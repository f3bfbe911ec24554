// The refresh of a stream context's local overlays from the shared tables.
//
// The version words are read once without the lock to decide whether to
// refresh at all (every frame asks); what the refresh stores is read again
// under the lock together with the entries, so a change that lands in
// between is taken in by the refresh itself.
#include <atomic>

#include "common/log.hpp"
#include "encoder/context_state.hpp"
#include "encoder/encoder_internal.hpp"
#include "registry/handles.hpp"
#include "registry/locked_table.hpp"
#include "registry/table_mapping.hpp"
#include "zanthe.h"

using namespace zanthe::encoder;
using zanthe::registry::is_handle;

namespace {

// Writers change the words under the lock; this read is only a hint, but it
// must be one whole word and no data race.
uint32_t peek_version(uint32_t &word) {
    return std::atomic_ref<uint32_t>(word).load(std::memory_order_relaxed);
}

// The selection left slot k empty, or could not select at all.
void mark_empty(overlay_stream_context &context, int k) {
    context.local_overlays[k].in_use = 0;
    context.local_overlays[k].entry.kernel_id = 0;
    context.overlay_handles[k] = OVERLAY_ERR_BAD_HANDLE;
}

// The copies come from memory any process can write: a copy the encoder
// side cannot use is dropped, and a kernel id in a copy of anything but a
// raw overlay names nothing this stream made (the clear would destroy it).
void check_copies(overlay_stream_context &context, bool selected) {
    for (int k = 0; k < kLocalSlots; ++k) {
        overlay_table_slot &slot = context.local_overlays[k];
        if (!selected || !is_handle(context.overlay_handles[k]) || slot.in_use == 0 ||
            !make_copy_safe(slot.entry)) {
            mark_empty(context, k);
        } else if (slot.entry.type != OVERLAY_TYPE_RAW) {
            slot.entry.kernel_id = 0;
        }
    }
}

}  // namespace

extern "C" {

int overlay_get_entries(overlay_stream_context *context) {
    if (context == nullptr) {
        ZLOG_ERR("Need a valid stream context to setup a encode request\n");
        return OVERLAY_ERR_GENERAL;
    }
    if (context->main_table == nullptr) {
        zanthe::registry::TableMapping mapping = zanthe::registry::map_main_table();
        if (!mapping.valid()) {
            return OVERLAY_ERR_GENERAL;  // the mapping logs its own failures
        }
        context->main_table = mapping.release();  // kept to the destruction
    }
    overlay_table *table = context->main_table;

    if (peek_version(table->table_version) == context->seen_table_version) {
        if (context->stream_table == nullptr ||
            peek_version(context->stream_table->stream_version) == context->seen_stream_version) {
            return 0;
        }
    } else if (context->stream_table == nullptr) {
        // A stream table made after the context is picked up with the next
        // change of the main table (showing a stream overlay makes one).
        zanthe::registry::StreamTableMapping mapping =
            zanthe::registry::map_stream_table(static_cast<int32_t>(context->stream));
        if (mapping.valid()) {
            context->stream_table = mapping.release();
        }
    }
    overlay_stream_table *stream_table = context->stream_table;

    const zanthe::registry::LockedTable lock(table);
    if (!lock.locked()) {
        return OVERLAY_ERR_GENERAL;
    }
    ++context->version;
    context->seen_table_version = table->table_version;
    if (stream_table != nullptr) {
        context->seen_stream_version = stream_table->stream_version;
    }
    ContextState *state = state_of(context);
    if (state != nullptr) {
        state->scrolls.take_positions(*context);
    }
    // The old overlays of the stream go while the lock is held.
    _clear_osc_local_overlays(context);
    if (context->local_overlays != nullptr) {
        // A channel the main table has no arrays for selects nothing.
        const int selected = overlay_table_get_entries(
            table, stream_table, context->local_overlays, context->overlay_handles,
            static_cast<int32_t>(context->channel), static_cast<int32_t>(context->stream),
            context->type_filter);
        check_copies(*context, selected == 0);
    }
    if (state != nullptr) {
        state->scrolls.carry_over(*context);
    }
    return 1;
}

}  // extern "C"
