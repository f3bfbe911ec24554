// A stream context: creation, destruction, the clear of its local overlays
// and the encoder's read access to them.
#include <glib.h>

#include <cstdlib>
#include <memory>

#include "encoder/context_state.hpp"
#include "encoder/encoder_internal.hpp"
#include "registry/table_mapping.hpp"
#include "zanthe.h"

using namespace zanthe::encoder;
using zanthe::encoder::ContextState;
using zanthe::registry::StreamTableMapping;
using zanthe::registry::TableMapping;

namespace {

struct HashTableDeleter {
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
using TextContexts = std::unique_ptr<GHashTable, HashTableDeleter>;

}  // namespace

extern "C" {

overlay_stream_context *overlay_stream_context_create(int32_t fd, uint32_t channel, uint32_t stream,
                                                      uint32_t buffer_depth, uint32_t width,
                                                      uint32_t height, uint32_t image_scale_width,
                                                      uint32_t image_scale_height,
                                                      uint32_t type_filter) {
    Allocation<overlay_stream_context> context(
        static_cast<overlay_stream_context *>(std::calloc(1, sizeof(overlay_stream_context))));
    if (!context) {
        return nullptr;
    }
    Allocation<overlay_table_slot> local(
        static_cast<overlay_table_slot *>(std::calloc(kLocalSlots, sizeof(overlay_table_slot))));
    if (!local) {
        return nullptr;
    }
    // Handles are the keys themselves; removing a value destroys the
    // modifiable text context and its kernel overlay.
    TextContexts text_contexts(g_hash_table_new_full(g_direct_hash, g_direct_equal, nullptr,
                                                     o_modifiable_text_context_destroy));
    if (!text_contexts || !attach_state(context.get())) {
        return nullptr;
    }

    context->fd = fd;
    context->channel = channel;
    context->stream = stream;
    context->text_buffer_count = buffer_depth + 1;
    context->width = width;
    context->height = height;
    context->image_scale_width = image_scale_width;
    context->image_scale_height = image_scale_height;
    context->type_filter = type_filter;
    // Versions and handles start at 0 (calloc).  A table that cannot be
    // mapped yet is mapped by a later refresh.
    TableMapping main_table = zanthe::registry::map_main_table();
    StreamTableMapping stream_table =
        zanthe::registry::map_stream_table(static_cast<int32_t>(stream));
    context->main_table = main_table.valid() ? main_table.get() : nullptr;
    // The stream is taken now, or with the first main table a refresh maps;
    // what a context of the stream made in a process that died goes then.
    // A live process's context keeps this one out.
    ContextState *state = state_of(context.get());
    if (state != nullptr && context->main_table != nullptr && !claim_stream(*context, *state)) {
        detach_state(context.get());
        return nullptr;
    }
    main_table.release();  // kept to the destruction
    context->stream_table = stream_table.valid() ? stream_table.release() : nullptr;
    context->local_overlays = local.release();
    context->text_contexts = text_contexts.release();
    return context.release();
}

void overlay_stream_context_destroy(overlay_stream_context *context) {
    if (context == nullptr) {
        return;
    }
    Allocation<overlay_stream_context> record(context);
    // Released after everything below, before the record itself.
    const std::unique_ptr<ContextState> state = detach_state(context);
    const RecordOverlays recording(state.get());
    Allocation<overlay_table_slot> local(context->local_overlays);
    // Unmapped last (null: never mapped).
    TableMapping main_table(context->main_table);
    StreamTableMapping stream_table(context->stream_table);
    context->main_table = nullptr;
    context->stream_table = nullptr;

    // Every local kernel id leaves the stream's visible map, filled slots or
    // not; a slot that names no kernel overlay sends 0.
    uint32_t ids[kLocalSlots] = {};
    if (local) {
        for (int k = 0; k < kLocalSlots; ++k) {
            const int32_t kernel_id = local.get()[k].entry.kernel_id;
            ids[k] = kernel_id > 0 ? static_cast<uint32_t>(kernel_id) : 0;
        }
    }
    o_encode_rm_visible_map(context->fd, context->stream, ids, kLocalSlots);

    _clear_osc_local_overlays(context);
    // Contexts still in the table go with it.
    TextContexts text_contexts(context->text_contexts);
    context->text_contexts = nullptr;
}

void _clear_osc_local_overlays(overlay_stream_context *context) {
    if (context == nullptr || context->local_overlays == nullptr) {
        return;
    }
    const RecordOverlays recording(context);
    for (int k = 0; k < kLocalSlots; ++k) {
        overlay_table_slot &slot = context->local_overlays[k];
        if (slot.in_use == 0) {
            continue;
        }
        overlay_entry &entry = slot.entry;
        if (made_by_stream(entry.type) && entry.kernel_id != 0) {
            oc_overlay_destroy(&entry, context->fd);
            entry.kernel_id = 0;
        }
        slot.in_use = 0;
    }
    if (context->text_contexts != nullptr) {
        g_hash_table_remove_all(context->text_contexts);
    }
}

overlay_info overlay_stream_context_get_overlay_info(overlay_table_slot *local, int32_t index) {
    overlay_info info{};
    if (local == nullptr || index < 0 || index >= kLocalSlots) {
        return info;
    }
    overlay_table_slot &slot = local[index];
    // A copy without an overlay type holds no overlay to describe.
    if (slot.in_use == 0 || !is_overlay_type(slot.entry.type)) {
        return info;
    }
    info.type = slot.entry.type;
    info.text_desc = text_desc_of(slot.entry);
    return info;
}

}  // extern "C"
