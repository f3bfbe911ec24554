// Buffer access for clients that draw raw overlays.  The lock is held across
// every driver request so that the overlay cannot be destroyed under it.
#include <unistd.h>

#include <sys/mman.h>

#include <memory>

#include "api/api_internal.hpp"
#include "common/zeroed.hpp"
#include "registry/locked_table.hpp"
#include "zanthe.h"

using zanthe::api::channel_fd;
using zanthe::api::LockedEntry;

namespace {

constexpr int kGetAttempts = 20;
constexpr unsigned kGetBackoffMicros = 5000;

}  // namespace

extern "C" int overlay_get_buffer_handle_timestamp(int32_t handle, uint32_t *buffer_handle,
                                                   uint8_t export_fds, uint32_t *fd_out,
                                                   uint64_t *timestamp) {
    const zanthe::registry::TableMapping table = zanthe::registry::map_main_table();
    if (!table.valid()) {
        return OVERLAY_ERR_GENERAL;
    }
    const std::unique_ptr<overlay_entry> entry = zanthe::zeroed_entry();
    if (!entry) {
        return OVERLAY_ERR_GENERAL;
    }
    for (int attempt = 0; attempt < kGetAttempts; ++attempt) {
        int result;
        {
            const zanthe::registry::LockedTable locked(table, handle);
            if (locked.peek(handle, *entry) != OVERLAY_OK) {
                return OVERLAY_ERR_GENERAL;
            }
            result = oc_get_overlay_buffer(entry.get(), export_fds,
                                           reinterpret_cast<int32_t *>(fd_out), timestamp);
        }
        // A caller who wants the buffer's timestamp gets the driver's first
        // answer: a later buffer would carry another time.
        if (timestamp != nullptr || result != OVERLAY_ERR_BUSY) {
            if (result < 0) {
                return result;
            }
            if (buffer_handle != nullptr) {
                *buffer_handle = static_cast<uint32_t>(result);
            }
            return OVERLAY_OK;
        }
        usleep(kGetBackoffMicros);
    }
    return OVERLAY_ERR_BUSY;
}

extern "C" int overlay_get_buffer_handle(int32_t handle, uint32_t *buffer_handle,
                                         uint8_t export_fds, uint32_t *fd_out) {
    return overlay_get_buffer_handle_timestamp(handle, buffer_handle, export_fds, fd_out, nullptr);
}

extern "C" int overlay_submit_buffer_timestamp(int32_t handle, uint32_t buffer_handle,
                                               uint32_t unused, uint8_t export_fds,
                                               const uint64_t *timestamp) {
    const LockedEntry locked(handle);
    if (!locked.found()) {
        return OVERLAY_ERR_GENERAL;
    }
    const int submitted =
        oc_submit_overlay_buffer(&locked.entry(), buffer_handle, unused, export_fds, timestamp);
    return submitted < 0 ? OVERLAY_ERR_GENERAL : OVERLAY_OK;
}

extern "C" int overlay_submit_buffer(int32_t handle, uint32_t buffer_handle, uint32_t unused,
                                     uint8_t export_fds) {
    return overlay_submit_buffer_timestamp(handle, buffer_handle, unused, export_fds, nullptr);
}

extern "C" void *overlay_get_buffer_test(int32_t handle, uint32_t *offset_out) {
    const LockedEntry locked(handle);
    if (!locked.found()) {
        return MAP_FAILED;
    }
    const overlay_entry &entry = locked.entry();
    // The offset is only a convenience for the caller; a caller without a
    // place for it still gets the buffer.
    uint32_t offset = 0;
    return oc_get_overlay_buffer_internal(&entry, offset_out != nullptr ? offset_out : &offset,
                                          channel_fd(entry));
}
