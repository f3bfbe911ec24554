// Modifiable text contexts: what a stream keeps per modifiable text from
// frame to frame (its kernel overlay, render context and last expansion),
// and their lookup by handle in the stream context.
#include <glib.h>

#include <cstdlib>

#include "common/log.hpp"
#include "driver/driver_overlay.hpp"
#include "encoder/encoder_internal.hpp"
#include "overlays/text_resources.hpp"
#include "registry/handles.hpp"
#include "zanthe.h"

using namespace zanthe::encoder;
using zanthe::registry::is_handle;

extern "C" {

// Each part sits in a local owner until all three exist, so a failure midway frees whatever was
// already made. The caller owns the returned record.
o_modifiable_text_context *o_modifiable_text_context_create(uint32_t fd, uint32_t format) {
    Allocation<o_modifiable_text_context> record(static_cast<o_modifiable_text_context *>(
        std::calloc(1, sizeof(o_modifiable_text_context))));
    Allocation<char> last_text(static_cast<char *>(std::calloc(1, kLastTextSize)));
    zanthe::RenderContext render_context;
    if (record && last_text) {
        render_context = zanthe::RenderContext(oc_convert_to_glyphcast_format(format));
    }
    if (!record || !last_text || !render_context) {
        ZLOG_ERR("Could not allocate memory for modifiable text context\n");
        return nullptr;
    }
    // overlay_id, last_area, last_position and history_index start at 0.
    record->fd = static_cast<int32_t>(fd);
    // Nothing can fail from here on, so the parts pass to the record's raw pointers, which
    // o_modifiable_text_context_destroy takes back.
    record->last_text = last_text.release();
    record->render_context = render_context.release();
    return record.release();
}

// The value-destroy function of a stream's text_contexts table, so it takes
// the record as the table stores it.
void o_modifiable_text_context_destroy(void *text_context) {
    auto *record = static_cast<o_modifiable_text_context *>(text_context);
    if (record == nullptr) {
        return;
    }
    std::free(record->last_text);
    if (record->overlay_id != 0) {
        zanthe::driver::DriverOverlay(record->fd, static_cast<uint32_t>(record->overlay_id), 0)
            .reset();
    }
    if (record->render_context != nullptr) {
        glyphcast_destroy(record->render_context);
    }
    std::free(record);
}

// The format counts only when the handle's context is first made; a later call with another format
// gets the existing one. The table keeps ownership, so the pointer is good only until the next
// clear.
o_modifiable_text_context *_get_modifiable_text_context(overlay_stream_context *context,
                                                        int32_t handle, uint32_t format) {
    // Keys are handles 1..100; nothing else names an overlay.
    if (context == nullptr || context->text_contexts == nullptr || !is_handle(handle)) {
        return nullptr;
    }
    gpointer key = GINT_TO_POINTER(handle);
    auto *found =
        static_cast<o_modifiable_text_context *>(g_hash_table_lookup(context->text_contexts, key));
    if (found != nullptr) {
        return found;
    }
    o_modifiable_text_context *made =
        o_modifiable_text_context_create(static_cast<uint32_t>(context->fd), format);
    if (made == nullptr) {
        ZLOG_ERR("Could not allocate memory for modifiable text context\n");
        return nullptr;
    }
    // The lookup found no value under this key, so the insert destroys none.
    g_hash_table_insert(context->text_contexts, key, made);
    return made;
}

}  // extern "C"
