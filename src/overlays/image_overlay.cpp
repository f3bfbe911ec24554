// Image overlays: pictures from overlay image files registered in the shared
// table.  Only the registration happens here; each stream makes and fills its
// own driver overlay for the picture.
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "common/log.hpp"
#include "common/zeroed.hpp"
#include "overlays/image_path.hpp"
#include "registry/locked_table.hpp"
#include "zanthe.h"

namespace {

using zanthe::zeroed_entry;
using zanthe::registry::LockedTable;
using zanthe::registry::TableMapping;

// The description and its image part lie back to back from entry offset 40.
void store_description(overlay_entry &entry, const overlay_image_desc &desc) {
    static_assert(sizeof(overlay_desc) + sizeof(overlay_image_part) == sizeof(overlay_image_desc));
    std::memcpy(&entry.desc, &desc.desc, sizeof desc.desc);
    std::memcpy(&entry.payload.image, desc.path, sizeof(overlay_image_part));
}

void load_description(overlay_image_desc &desc, const overlay_entry &entry) {
    std::memcpy(&desc.desc, &entry.desc, sizeof desc.desc);
    std::memcpy(desc.path, &entry.payload.image, sizeof(overlay_image_part));
}

// A source overlay is drawn once for every stream: it cannot follow a
// picture whose size depends on the stream.
int refuse_scalable_source(int32_t handle) {
    ZLOG_ERR("Attempted update of scalable image source overlay (handle:%d)\n", handle);
    return OVERLAY_OK;
}

}  // namespace

extern "C" {

int overlay_is_scalable_image(const char *path) {
    return ovl_is_scalable(path);
}

int overlay_get_scalable_image_dimension(const char *path, uint32_t *width, uint32_t *height) {
    if (ovl_get_scalable_dimensions(path, width, height) != 0) {
        ZLOG_ERR("Could not read from file %s\n", path != nullptr ? path : "(null)");
        return OVERLAY_ERR_GENERAL;
    }
    return OVERLAY_OK;
}

int overlay_image_create(overlay_image_desc *image_desc, uint32_t channel, int32_t stream,
                         uint32_t on_source) {
    if (image_desc == nullptr || !zanthe::image_path_is_bounded(image_desc->path)) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    auto entry = zeroed_entry();
    if (!entry) {
        return OVERLAY_ERR_GENERAL;
    }
    TableMapping table = zanthe::registry::map_main_table();
    if (!table.valid()) {
        return OVERLAY_ERR_GENERAL;
    }
    const bool scalable = overlay_is_scalable_image(image_desc->path) != 0;

    store_description(*entry, *image_desc);
    entry->channel = channel;
    entry->stream = stream;
    entry->on_source = on_source;
    overlay_desc &desc = entry->desc;
    desc.format = OVERLAY_FORMAT_IMAGE;
    desc.create_param = 0;
    desc.buffer_count = 1;
    desc.user_buffer = 0;
    desc.scale = 1.0f;

    const char *path = entry->payload.image.path;
    if (scalable) {
        entry->type = OVERLAY_TYPE_SCALABLE_IMAGE;
        if (overlay_get_scalable_image_dimension(path, &desc.width, &desc.height) != 0) {
            return OVERLAY_ERR_GENERAL;
        }
    } else {
        entry->type = OVERLAY_TYPE_IMAGE;
        const int result = ovl_get_dimensions(path, &desc.width, &desc.height);
        if (result < 0) {
            return result;
        }
    }

    struct stat status {};
    if (stat(path, &status) != 0) {
        ZLOG_ERR("Error getting info from ovl file: %s\n", strerror(errno));
        return OVERLAY_ERR_GENERAL;
    }
    entry->payload.image.mtime = static_cast<uint64_t>(status.st_mtim.tv_sec);

    const int handle = zanthe::registry::create_locked(table.get(), *entry);
    table.reset();
    if (handle <= 0) {
        return handle;
    }
    load_description(*image_desc, *entry);
    oc_print_overlay(image_desc->path);
    return handle;
}

int overlay_image_update(int32_t handle, overlay_image_desc *image_desc) {
    if (image_desc == nullptr || !zanthe::image_path_is_bounded(image_desc->path)) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    auto entry = zeroed_entry();
    auto replaced = zeroed_entry();
    if (!entry || !replaced) {
        return OVERLAY_ERR_GENERAL;
    }
    TableMapping table = zanthe::registry::map_main_table();
    if (!table.valid()) {
        return OVERLAY_ERR_GENERAL;
    }
    const bool scalable = overlay_is_scalable_image(image_desc->path) != 0;

    const int peeked = zanthe::registry::peek_locked(table.get(), handle, *entry);
    if (peeked != 0) {
        return peeked;
    }

    // The file is read without the lock: no other process waits on our I/O.
    uint32_t width = 0;
    uint32_t height = 0;
    const char *path = image_desc->path;
    uint32_t type;
    if (scalable) {
        if (entry->on_source != 0) {
            return refuse_scalable_source(handle);
        }
        type = OVERLAY_TYPE_SCALABLE_IMAGE;
        if (overlay_get_scalable_image_dimension(path, &width, &height) != 0) {
            return OVERLAY_ERR_GENERAL;
        }
    } else {
        type = OVERLAY_TYPE_IMAGE;
        if (ovl_get_dimensions(path, &width, &height) < 0) {
            return OVERLAY_ERR_GENERAL;
        }
    }

    int result;
    {
        LockedTable locked(table);
        if (!locked.locked()) {
            return OVERLAY_ERR_GENERAL;
        }
        // Start again from the entry as it is now, so that a change another
        // process made between the two lock holds (visibility, say) survives.
        result = locked.peek(handle, *entry);
        if (result != 0) {
            return result;
        }
        // The slot may have been given to a source overlay meanwhile.
        if (scalable && entry->on_source != 0) {
            return refuse_scalable_source(handle);
        }
        entry->type = type;
        store_description(*entry, *image_desc);
        entry->desc.width = width;
        entry->desc.height = height;
        result = locked.replace(handle, *entry, *replaced, 0);
    }
    table.reset();
    if (result == 0) {
        load_description(*image_desc, *entry);
        oc_print_overlay(image_desc->path);
    }
    return result;
}

int overlay_image_destroy(int32_t handle) {
    return overlay_destroy(handle);
}

}  // extern "C"
