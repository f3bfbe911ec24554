// Composed canvases: one overlay carrying up to 32 texts.  Creation only
// registers the canvas; each stream sizes, makes and draws its own copy.
#include <syslog.h>

#include "common/log.hpp"
#include "overlays/canvas_entry.hpp"
#include "registry/table_guard.hpp"
#include "zanthe.h"

namespace {

constexpr uint32_t kCanvasBufferCount = 3;

}  // namespace

extern "C" {

int overlay_composed_canvas_create(uint32_t channel, int32_t stream, bool on_source, uint32_t width,
                                   uint32_t height) {
    if (on_source) {
        ZLOG_ERR(ZANTHE_LOG_PREFIX "Composed source overlays are not implemented\n");
        return OVERLAY_ERR_NOT_SUPPORTED;
    }
    auto entry = zanthe::zeroed_canvas_entry();
    if (!entry) {
        return OVERLAY_ERR_GENERAL;
    }
    zanthe::TableMapping table;
    if (!table.valid()) {
        ZLOG_ERR(ZANTHE_LOG_PREFIX "Could not map table\n");
        return OVERLAY_ERR_GENERAL;
    }
    entry->type = OVERLAY_TYPE_COMPOSED;
    entry->channel = channel;
    entry->stream = stream;
    entry->on_source = 0;
    entry->desc.width = width;
    entry->desc.height = height;
    entry->desc.buffer_count = kCanvasBufferCount;

    int handle = OVERLAY_ERR_GENERAL;
    {
        zanthe::TableLock lock(table.get());
        if (lock.locked()) {
            handle = overlay_table_create_overlay(table.get(), entry.get());
        }
    }
    if (handle <= 0) {
        ZLOG_ERR(ZANTHE_LOG_PREFIX "Failed to add overlay to table\n");
    }
    return handle;
}

int overlay_composed_canvas_destroy(int32_t handle) {
    return overlay_destroy(handle);
}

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
