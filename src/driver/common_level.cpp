// Common level of the driver layer: by channel or by overlay entry.  Finds
// the channel's device descriptor (opened on first use) and hands over to
// the platform level.
#include <sys/mman.h>

#include <atomic>
#include <cstring>

#include "common/log.hpp"
#include "common/mutex.hpp"
#include "common/unique_fd.hpp"
#include "driver/formats.hpp"
#include "driver/overlay_watch.hpp"
#include "zanthe.h"

namespace {

// The descriptor table `fds` is read without a lock, each slot as an atomic
// word, so the descriptor of an open channel costs no lock.  Its slots change
// only with this lock held: two threads asking for the same channel at once
// open its node once, and a tear-down closes each descriptor once.  It is
// held across the open and the closes themselves; no other lock of the
// library is taken while it is held.
constinit zanthe::Mutex fds_lock;

// The table is a plain array with C linkage, so atomic access is added at each use. Reads and
// writes of a slot in this layer go through here; a direct one would race with the lock-free read
// in oc_get_fd.
std::atomic_ref<int32_t> fd_slot(int32_t slot) {
    return std::atomic_ref<int32_t>(fds[slot]);
}

// The one writer of the table's slots.
void store_fd(int32_t slot, int32_t fd) REQUIRES(fds_lock) {
    fd_slot(slot).store(fd, std::memory_order_release);
}

}  // namespace

extern "C" {

// A slot per channel, -1 until its node is opened (see fds_lock).
int32_t fds[OVERLAY_MAX_CHANNELS] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                     -1, -1, -1, -1, -1, -1, -1, -1};
// Unguarded, a plain table as the driver layer's design has it: written by
// oc_overlay_init, which the set-up calls before the process's threads
// create overlays, and only read afterwards.
uint8_t channel_is_input[OVERLAY_MAX_CHANNELS] = {};

// ---- channels ----------------------------------------------------------------

int oc_overlay_init(const uint8_t *input_flags) {
    if (input_flags != nullptr) {
        std::memcpy(channel_is_input, input_flags, sizeof channel_is_input);
    }
    return OVERLAY_OK;
}

int oc_overlay_deinit(void) {
    const zanthe::MutexLock lock(fds_lock);
    for (int32_t slot = 0; slot < OVERLAY_MAX_CHANNELS; ++slot) {
        const int32_t fd = fd_slot(slot).load(std::memory_order_relaxed);
        if (fd >= 0) {
            store_fd(slot, zanthe::NO_FD);
            o_close_fd(fd);
        }
    }
    return OVERLAY_OK;
}

int oc_get_fd(int32_t channel) {
    if (channel < 0 || channel >= OVERLAY_MAX_CHANNELS) {
        return zanthe::NO_FD;
    }
    // Channels that are no camera input share the first camera node.
    const int32_t slot = (channel_is_input[channel] & 1) != 0 ? channel : 1;
    int32_t fd = fd_slot(slot).load(std::memory_order_acquire);
    if (fd >= 0) {
        return fd;
    }
    const zanthe::MutexLock lock(fds_lock);
    fd = fd_slot(slot).load(std::memory_order_relaxed);
    if (fd < 0) {
        // A failed open leaves no descriptor, so the next request tries again.
        fd = o_open_fd(slot);
        store_fd(slot, fd);
    }
    return fd;
}

int oc_get_max_resolution(uint32_t channel, uint32_t *width, uint32_t *height) {
    // A channel above INT32_MAX turns negative in the cast, so oc_get_fd answers -1 and that is
    // what the platform call receives.
    return o_get_max_resolution(oc_get_fd(static_cast<int32_t>(channel)), width, height);
}

const char *oc_get_supported_gl_versions(void) {
    return o_get_supported_gl_versions();
}

void oc_print_overlay(const char * /*text*/) {}

void oc_print_overlay_color(uint32_t /*color*/) {}

// ---- kernel overlays -----------------------------------------------------------

int oc_overlay_create(overlay_entry *entry, int fd) {
    if (entry == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    // The format is settled before the platform call, which receives the whole entry. An unknown
    // type is refused here, before the driver is asked for anything.
    switch (entry->type) {
        case OVERLAY_TYPE_RAW:
            break;  // the caller's format stays
        case OVERLAY_TYPE_TEXT:
        case OVERLAY_TYPE_MODIFIABLE_TEXT:
            entry->desc.format = OVERLAY_FORMAT_R4;
            break;
        case OVERLAY_TYPE_IMAGE:
        case OVERLAY_TYPE_SCALABLE_IMAGE:
            entry->desc.format = OVERLAY_FORMAT_IMAGE;
            break;
        case OVERLAY_TYPE_COMPOSED:
            entry->desc.format = OVERLAY_FORMAT_ARGB8888;
            break;
        default:
            ZLOG_ERR("Invalid overlay format supplied\n");
            return OVERLAY_ERR_GENERAL;
    }
    uint32_t kernel_id = 0;
    const int created = o_create_overlay(fd, entry, &entry->buffer_width, &entry->buffer_height,
                                         &entry->desc.buffer_size, &kernel_id);
    // The kernel id and the drawing size are still the old ones at this point, so a failed
    // creation does not make the entry name a new overlay.
    if (created < 0) {
        return created;
    }
    entry->kernel_id = static_cast<int32_t>(kernel_id);
    // The driver's buffer can differ from the size asked for. If 100 by 50 gets a buffer of 128 by
    // 64, a raw entry becomes 128 by 64, while other types stay 100 by 50 and keep the larger size
    // only in buffer_width and buffer_height.
    if (entry->type == OVERLAY_TYPE_RAW) {
        entry->width = entry->desc.width = entry->buffer_width;
        entry->height = entry->desc.height = entry->buffer_height;
    } else {
        entry->width = entry->desc.width;
        entry->height = entry->desc.height;
    }
    // Passed on unchanged, because a success may be a value other than 0; callers test for a
    // negative result.
    return created;
}

int oc_overlay_destroy(const overlay_entry *entry, int fd) {
    if (entry == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    // The entry is const and keeps its kernel id, so the caller has to stop using it after this.
    return o_destroy_overlay(fd, static_cast<uint32_t>(entry->kernel_id));
}

overlay_drm_info oc_overlay_to_drm_info(const overlay_entry *entry) {
    overlay_drm_info record{};
    if (entry == nullptr) {
        return record;
    }
    const zanthe::driver::OverlayFormat &format = zanthe::driver::format_of(entry->desc.format);
    record.width = entry->buffer_width;
    record.height = entry->buffer_height;
    // Signed division, as the pitch of a wide buffer is computed in 32 bits.
    const auto bits = static_cast<int32_t>(format.bits_per_pixel * entry->buffer_width);
    record.pitch = static_cast<uint32_t>(bits / 8);
    record.fourcc = format.fourcc;
    record.modifier = 0;
    o_platform_adjust_ovl_drm_info(entry, &record);
    return record;
}

// ---- buffers ---------------------------------------------------------------------

int oc_get_overlay_buffer(const overlay_entry *entry, uint8_t export_fds, int32_t *fd_out,
                          uint64_t *timestamp) {
    if (entry == nullptr) {
        return OVERLAY_ERR_GENERAL;
    }
    const int fd = oc_get_fd(static_cast<int32_t>(entry->channel));
    const auto kernel_id = static_cast<uint32_t>(entry->kernel_id);
    // A non-null timestamp selects the platform's timestamp variant; null selects the plain one.
    if (timestamp != nullptr) {
        return o_get_overlay_buffer_timestamp(fd, kernel_id, export_fds, fd_out, timestamp);
    }
    return o_get_overlay_buffer(fd, kernel_id, export_fds, fd_out);
}

int oc_submit_overlay_buffer(const overlay_entry *entry, uint32_t handle, uint32_t ignored,
                             uint8_t export_fds, const uint64_t *timestamp) {
    if (entry == nullptr) {
        return OVERLAY_ERR_GENERAL;
    }
    const int fd = oc_get_fd(static_cast<int32_t>(entry->channel));
    if (timestamp != nullptr) {
        return o_submit_overlay_buffer_timestamp(fd, entry, handle, ignored, export_fds, timestamp);
    }
    return o_submit_overlay_buffer(fd, entry, handle, ignored, export_fds);
}

// The result has three cases, which BufferLease tells apart: an address, null when no buffer is
// free, and MAP_FAILED on failure. A null entry must therefore give MAP_FAILED, or it would pass
// for a busy driver. The buffer size comes from oc_overlay_create.
void *oc_get_overlay_buffer_internal(const overlay_entry *entry, uint32_t *offset_out, int fd) {
    if (entry == nullptr) {
        return MAP_FAILED;
    }
    return o_get_overlay_buffer_internal(fd, static_cast<uint32_t>(entry->kernel_id),
                                         entry->desc.buffer_size, offset_out);
}

int oc_submit_overlay_buffer_internal(const overlay_entry *entry, void *address, uint32_t handle,
                                      uint32_t /*ignored*/, int fd) {
    // The address and handle must be the pair that one oc_get_overlay_buffer_internal call gave;
    // its offset_out value is the handle here.
    return o_submit_overlay_buffer_internal(fd, entry, handle, address);
}

// ---- placement, source visibility, refresh -----------------------------------------

int oc_set_overlay_position(const overlay_entry *entry, int fd) {
    if (entry == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    // The position comes from the descriptor but the size from the entry's own width and height,
    // so a caller that moves the overlay updates desc.position first.
    return o_set_overlay_position(fd, static_cast<uint32_t>(entry->kernel_id),
                                  &entry->desc.position, static_cast<int32_t>(entry->width),
                                  static_cast<int32_t>(entry->height));
}

int oc_set_overlay_position_ts(const overlay_entry *entry, int fd, uint64_t timestamp0,
                               uint64_t timestamp1) {
    if (entry == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    return o_set_overlay_position_ts(fd, static_cast<uint32_t>(entry->kernel_id),
                                     &entry->desc.position, static_cast<int32_t>(entry->width),
                                     static_cast<int32_t>(entry->height), timestamp0, timestamp1);
}

int oc_add_source_overlay(const overlay_entry *entry) {
    if (entry == nullptr) {
        return OVERLAY_ERR_GENERAL;
    }
    // With no descriptor argument, the device is found through the entry's channel, which may open
    // the node on first use.
    return o_add_source_overlay(oc_get_fd(static_cast<int32_t>(entry->channel)),
                                static_cast<uint32_t>(entry->kernel_id));
}

int oc_remove_source_overlay(const overlay_entry *entry) {
    if (entry == nullptr) {
        return OVERLAY_ERR_GENERAL;
    }
    return o_remove_source_overlay(oc_get_fd(static_cast<int32_t>(entry->channel)),
                                   static_cast<uint32_t>(entry->kernel_id));
}

int oc_force_refresh_overlays_for_channel(uint32_t channel) {
    // A channel the tables do not hold has nothing to refresh.
    if (channel >= OVERLAY_MAX_CHANNELS) {
        return OVERLAY_ERR_GENERAL;
    }
    return o_force_refresh_overlays(oc_get_fd(static_cast<int32_t>(channel)));
}

// ---- palette -----------------------------------------------------------------------

int oc_set_overlay_palette(int fd, const overlay_palette_entry *entries, uint32_t count) {
    return o_set_overlay_palette(fd, entries, count);
}

int oc_has_multi_palette_support(void) {
    return palette_has_multi_palette_support();
}

}  // extern "C"
