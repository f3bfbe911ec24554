// The refresh of a stream context's local overlays from the shared tables.
//
// The version words are read once without the lock to decide whether to
// refresh at all (every frame asks); what the refresh stores is read again
// under the lock together with the entries, so a change that lands in
// between is taken in by the refresh itself.  A table cut short under the
// context's mapping is mapped again.
#include <atomic>

#include "common/log.hpp"
#include "common/mapping_guard.hpp"
#include "driver/payloads.hpp"
#include "encoder/context_state.hpp"
#include "encoder/encoder_internal.hpp"
#include "registry/handles.hpp"
#include "registry/locked_table.hpp"
#include "registry/registry_internal.hpp"
#include "registry/selection.hpp"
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

// The same, ordered after everything this thread did before.
uint32_t peek_version_after(uint32_t &word) {
    return std::atomic_ref<uint32_t>(word).load(std::memory_order_seq_cst);
}

// The selection left slot k empty, or could not select at all.
void mark_empty(overlay_stream_context &context, int k) {
    context.local_overlays[k].in_use = 0;
    context.local_overlays[k].entry.kernel_id = 0;
    context.overlay_handles[k] = OVERLAY_ERR_BAD_HANDLE;
}

// The copies come from memory any process can write: a copy the encoder
// side cannot use is dropped.  A kernel id in a copy of anything but a raw
// overlay names nothing this stream made (the clear would destroy it), and
// a raw overlay's is kept only when the driver could have handed it out.
void check_copies(overlay_stream_context &context, bool selected) {
    for (int k = 0; k < kLocalSlots; ++k) {
        overlay_table_slot &slot = context.local_overlays[k];
        if (!selected || !is_handle(context.overlay_handles[k]) || slot.in_use == 0 ||
            !make_copy_safe(slot.entry)) {
            mark_empty(context, k);
        } else if (slot.entry.type != OVERLAY_TYPE_RAW ||
                   !zanthe::driver::is_kernel_id(slot.entry.kernel_id)) {
            slot.entry.kernel_id = 0;
        }
    }
}

// A table cut short under the context's mapping lost its pages (see
// common/mapping_guard.hpp; the loss is logged once), or the registry was
// removed (its set-up marks the main table first, see registry_internal.hpp;
// a read of mapped memory, no system call per frame): the context gives the
// mappings up and the stream shows nothing of them from now on (the raw
// overlays' ids may name anyone's overlays by now).  The tables are mapped
// again and refreshed whatever their versions say; the stream is taken again
// in the new registry.  True when one was let go.
bool let_lost_tables_go(overlay_stream_context &context) {
    const bool removed =
        context.main_table != nullptr && zanthe::registry::table_removed(*context.main_table);
    const bool main_lost =
        removed || (context.main_table != nullptr && zanthe::guard::lost(context.main_table));
    const bool stream_lost =
        removed || (context.stream_table != nullptr && zanthe::guard::lost(context.stream_table));
    if (!main_lost && !stream_lost) {
        return false;
    }
    if (main_lost) {
        zanthe::registry::TableMapping(context.main_table).reset();
        context.main_table = nullptr;
    }
    if (stream_lost) {
        zanthe::registry::StreamTableMapping(context.stream_table).reset();
        context.stream_table = nullptr;
    }
    ++context.version;
    _clear_osc_local_overlays(&context);
    if (context.local_overlays != nullptr) {
        check_copies(context, false);
    }
    _set_visible_map(&context);
    if (ContextState *state = state_of(&context)) {
        state->lost_tables.refresh_pending = true;
        if (removed) {
            state->made_overlays.close();
            state->claim = StreamClaim{};
        }
    }
    return true;
}

// The main table mapped again, when it is the registry's: a table marked
// removed is still at its name only until its set-up unlinks it.  Without
// a registry after one was removed, the context says so once.
bool map_registry(overlay_stream_context &context, ContextState *state) {
    zanthe::registry::TableMapping mapping = zanthe::registry::map_main_table();
    if (mapping.valid() && zanthe::registry::table_removed(*mapping.get())) {
        mapping.reset();
    }
    const bool after_removal = state != nullptr && state->lost_tables.refresh_pending;
    if (!mapping.valid()) {
        if (after_removal && !state->lost_tables.no_registry_logged) {
            ZLOG_WARN(
                "No overlay registry: stream %u of channel %u shows no overlays until one "
                "is made\n",
                context.stream, context.channel);
            state->lost_tables.no_registry_logged = true;
        }
        return false;
    }
    if (state != nullptr) {
        state->lost_tables.no_registry_logged = false;
    }
    context.main_table = mapping.release();  // kept to the destruction
    return true;
}

int refresh(overlay_stream_context *context) {
    const bool let_go = let_lost_tables_go(*context);
    // Looked up once a frame (the process's contexts share the lookup's lock).
    ContextState *state = state_of(context);
    const bool forced = let_go || (state != nullptr && state->lost_tables.refresh_pending);
    if (context->main_table == nullptr && !map_registry(*context, state)) {
        return OVERLAY_ERR_GENERAL;  // the mapping logs its own failures
    }
    // One encoder per stream: refused, the context shows nothing and tries
    // again at the next frame.
    if (state != nullptr && !claim_stream(*context, *state)) {
        state->lost_tables.refresh_pending = true;
        return OVERLAY_ERR_GENERAL;
    }
    overlay_table *table = context->main_table;

    if (!forced && peek_version(table->table_version) == context->seen_table_version) {
        if (context->stream_table == nullptr ||
            peek_version(context->stream_table->stream_version) == context->seen_stream_version) {
            return 0;
        }
    } else if (context->stream_table == nullptr) {
        // A stream table made after the context is picked up with the next
        // change of the main table (showing a stream overlay makes one).
        zanthe::registry::StreamTableMapping mapping =
            zanthe::registry::map_stream_table(static_cast<int32_t>(context->stream));
        // A registry removed since the look above may have a new stream
        // table at the name already: it is not this table's (the next frame
        // follows the new registry).
        if (mapping.valid() && !zanthe::registry::table_removed(*table)) {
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
    if (state != nullptr) {
        state->scrolls.take_positions(*context);
    }
    // The old overlays of the stream go while the lock is held.
    _clear_osc_local_overlays(context);
    if (context->local_overlays != nullptr) {
        // Only the stream's own overlays compete for its places; a channel
        // the main table has no arrays for selects nothing.
        const int selected = zanthe::registry::select_stream_entries(
            table, stream_table, context->local_overlays, context->overlay_handles,
            context->channel, context->stream, context->type_filter);
        check_copies(*context, selected == 0);
    }
    if (state != nullptr) {
        state->scrolls.carry_over(*context);
        state->lost_tables.refresh_pending = false;
    }
    return 1;
}

}  // namespace

namespace zanthe::encoder {

bool tables_changed(const overlay_stream_context &context) {
    if (context.main_table == nullptr) {
        return false;
    }
    if (zanthe::registry::table_removed(*context.main_table) ||
        zanthe::guard::lost(context.main_table) ||
        (context.stream_table != nullptr && zanthe::guard::lost(context.stream_table))) {
        return true;
    }
    // Read after what the set-up wrote (its requests are system calls): a
    // version a destruction raised before them is seen here.
    return peek_version_after(context.main_table->table_version) != context.seen_table_version ||
           (context.stream_table != nullptr &&
            peek_version_after(context.stream_table->stream_version) !=
                context.seen_stream_version);
}

}  // namespace zanthe::encoder

extern "C" {

int overlay_get_entries(overlay_stream_context *context) {
    if (context == nullptr) {
        ZLOG_ERR("Need a valid stream context to setup a encode request\n");
        return OVERLAY_ERR_GENERAL;
    }
    const RecordOverlays recording(context);
    const int refreshed = refresh(context);
    // A cut found on the way (at the lock, say) is let go at once, and the
    // tables are mapped again.
    if (refreshed < 0 && let_lost_tables_go(*context)) {
        return refresh(context);
    }
    return refreshed;
}

}  // extern "C"
