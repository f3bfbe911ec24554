// Composed canvases: one overlay carrying up to 32 texts.  Creation only
// registers the canvas; each stream sizes, makes and draws its own copy.
#include <syslog.h>

#include "common/log.hpp"
#include "common/zeroed.hpp"
#include "registry/locked_table.hpp"
#include "zanthe.h"

namespace {

constexpr uint32_t kCanvasBufferCount = 3;

}  // namespace

extern "C" {

// Registers a canvas in the shared table and returns its handle. The requested size goes into desc
// alone; entry->width and entry->height stay zero from zeroed_entry until
// overlay_composed_set_canvas_size fills them.
int overlay_composed_canvas_create(uint32_t channel, int32_t stream, bool on_source, uint32_t width,
                                   uint32_t height) {
    // Refused before anything is allocated or mapped, so this path has nothing to undo.
    if (on_source) {
        ZLOG_ERR("Composed source overlays are not implemented\n");
        return OVERLAY_ERR_NOT_SUPPORTED;
    }
    auto entry = zanthe::zeroed_entry();
    if (!entry) {
        return OVERLAY_ERR_GENERAL;
    }
    const zanthe::registry::TableMapping table = zanthe::registry::map_main_table();
    if (!table.valid()) {
        ZLOG_ERR("Could not map table\n");
        return OVERLAY_ERR_GENERAL;
    }
    entry->type = OVERLAY_TYPE_COMPOSED;
    entry->channel = channel;
    entry->stream = stream;
    entry->on_source = 0;
    entry->desc.width = width;
    entry->desc.height = height;
    entry->desc.buffer_count = kCanvasBufferCount;

    const int handle = zanthe::registry::create_locked(table.get(), *entry);
    // Zero counts as failure too and is returned unchanged, so callers must test for a handle
    // above 0, not just for a negative one.
    if (handle <= 0) {
        ZLOG_ERR("Failed to add overlay to table\n");
    }
    return handle;
}

int overlay_composed_canvas_destroy(int32_t handle) {
    return overlay_destroy(handle);
}

// Overwrites both size pairs in the caller's entry with the stream's size and leaves the table
// alone: a canvas created as 640x360 becomes 1920x1080 on a 1920x1080 stream.
void overlay_composed_set_canvas_size(const overlay_stream_context *stream_context,
                                      overlay_entry *entry) {
    if (stream_context == nullptr || entry == nullptr) {
        return;
    }
    entry->width = stream_context->width;
    entry->height = stream_context->height;
    entry->desc.width = stream_context->width;
    entry->desc.height = stream_context->height;
}

}  // extern "C"
