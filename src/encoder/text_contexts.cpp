// Modifiable text contexts: what a stream keeps per modifiable text from
// frame to frame (its kernel overlay, render context and last expansion),
// and their lookup by handle in the stream context.
#include <glib.h>

#include <cstdlib>
#include <memory>

#include "common/log.hpp"
#include "encoder/encoder_internal.hpp"
#include "glyphcast.h"
#include "zanthe.h"

using namespace zanthe::encoder;

namespace {

struct FreeDeleter {
    void operator()(void *memory) const { std::free(memory); }
};
template <typename T>
using Allocation = std::unique_ptr<T, FreeDeleter>;

struct RenderContextDeleter {
    void operator()(glyphcast_context *context) const { glyphcast_destroy(context); }
};
using OwnedRenderContext = std::unique_ptr<glyphcast_context, RenderContextDeleter>;

OwnedRenderContext make_render_context(uint32_t format) {
    const uint32_t *palette = nullptr;
    int32_t first_index = 0;
    palette_get_default_argb(&palette, &first_index);
    return OwnedRenderContext(
        glyphcast_init(oc_convert_to_glyphcast_format(format), 16, 0, palette));
}

// Destroys a kernel overlay that a modifiable text context named.
void destroy_kernel_overlay(int fd, int32_t kernel_id) {
    std::unique_ptr<overlay_entry> entry(new (std::nothrow) overlay_entry{});
    if (entry) {
        entry->kernel_id = kernel_id;
        oc_overlay_destroy(entry.get(), fd);
    } else {
        o_destroy_overlay(fd, static_cast<uint32_t>(kernel_id));
    }
}

}  // namespace

extern "C" {

o_modifiable_text_context *o_modifiable_text_context_create(uint32_t fd, uint32_t format) {
    Allocation<o_modifiable_text_context> record(static_cast<o_modifiable_text_context *>(
        std::calloc(1, sizeof(o_modifiable_text_context))));
    Allocation<char> last_text(static_cast<char *>(std::calloc(1, kLastTextSize)));
    OwnedRenderContext render_context;
    if (record && last_text) {
        render_context = make_render_context(format);
    }
    if (!record || !last_text || !render_context) {
        ZLOG_ERR("libzanthe: Could not allocate memory for modifiable text context\n");
        return nullptr;
    }
    // overlay_id, last_area, last_position and history_index start at 0.
    record->fd = static_cast<int32_t>(fd);
    record->last_text = last_text.release();
    record->render_context = render_context.release();
    return record.release();
}

void o_modifiable_text_context_destroy(void *text_context) {
    Allocation<o_modifiable_text_context> record(
        static_cast<o_modifiable_text_context *>(text_context));
    if (!record) {
        return;
    }
    Allocation<char> last_text(record->last_text);
    OwnedRenderContext render_context(record->render_context);
    if (record->overlay_id != 0) {
        destroy_kernel_overlay(record->fd, record->overlay_id);
    }
}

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
        ZLOG_ERR("libzanthe: Could not allocate memory for modifiable text context\n");
        return nullptr;
    }
    g_hash_table_insert(context->text_contexts, key, made);
    return made;
}

}  // extern "C"
