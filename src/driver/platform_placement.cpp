// Platform level: where and whether the camera draws a kernel overlay:
// its position, the show/hide switch of a source overlay, and the visible
// maps of the encoded streams.
#include <algorithm>
#include <cstring>

#include "common/log.hpp"
#include "driver/payloads.hpp"
#include "driver/request.hpp"
#include "zanthe.h"

namespace zanthe::driver {
namespace {

int set_source_shown(int fd, uint32_t kernel_id, bool show) {
    SourceShowPayload payload{};
    payload.kernel_id = kernel_id;
    payload.show = show ? 1 : 0;
    const RequestResult shown = request<REQ_SOURCE_SHOW>(fd, payload);
    if (shown.failed()) {
        const char *reason = strerror(shown.error);
        if (show) {
            ZLOG_ERR("Internal error when setting visibility in add_source: %s\n", reason);
        } else {
            ZLOG_ERR("Internal error when setting visibility in remove_source: %s\n", reason);
        }
        return OVERLAY_ERR_GENERAL;
    }
    return OVERLAY_OK;
}

template <unsigned long Code>
int change_visible_map(int fd, uint32_t stream, const uint32_t *kernel_ids, uint32_t count) {
    // Ids promised but not given: sending an empty map instead would report
    // a change that never happened.
    if (kernel_ids == nullptr && count != 0) {
        return OVERLAY_ERR_GENERAL;
    }
    VisibleMapPayload payload{};
    payload.stream = stream;
    // The byte count wraps in 32 bits before the eight places bound it.
    const uint32_t bytes = std::min<uint32_t>(count * 4u, sizeof payload.kernel_ids);
    if (bytes != 0) {
        std::memcpy(payload.kernel_ids, kernel_ids, bytes);
    }
    const RequestResult changed = request<Code>(fd, payload);
    if (changed.failed()) {
        const char *reason = strerror(changed.error);
        if constexpr (Code == REQ_MAP_ADD) {
            ZLOG_ERR("Internal error when setting overlays in visible map: %s\n", reason);
        } else {
            ZLOG_ERR("Internal error when removing overlays from visible map: %s\n", reason);
        }
        return OVERLAY_ERR_GENERAL;
    }
    return OVERLAY_OK;
}

}  // namespace
}  // namespace zanthe::driver

using namespace zanthe::driver;

extern "C" {

int o_set_overlay_position(int fd, uint32_t kernel_id, const overlay_position *position,
                           int32_t width, int32_t height) {
    PositionPayload payload{};
    const int placed = calculate_overlay_position(position, width, height, &payload.x, &payload.y,
                                                  &payload.anchor_x, &payload.anchor_y);
    if (placed != 0) {
        ZLOG_ERR("Failed to calculate overlay position.\n");
        return placed;
    }
    payload.kernel_id = kernel_id;
    payload.coord_type = position->coord_type;
    const RequestResult moved = request<REQ_MOVE>(fd, payload);
    if (moved.nonzero()) {
        ZLOG_ERR("Internal error when setting position: %s\n", strerror(moved.error));
        ZLOG_ERR("Failed to update overlay. %d\n", static_cast<int>(payload.kernel_id));
        return OVERLAY_ERR_GENERAL;
    }
    return OVERLAY_OK;
}

int o_set_overlay_position_ts(int /*fd*/, uint32_t /*kernel_id*/,
                              const overlay_position * /*position*/, int32_t /*width*/,
                              int32_t /*height*/, uint64_t /*timestamp0*/,
                              uint64_t /*timestamp1*/) {
    ZLOG_WARN("%s: not supported for Korrin 8\n", "o_set_overlay_position_ts");
    return OVERLAY_ERR_NOT_SUPPORTED;
}

int o_add_source_overlay(int fd, uint32_t kernel_id) {
    return set_source_shown(fd, kernel_id, true);
}

int o_remove_source_overlay(int fd, uint32_t kernel_id) {
    return set_source_shown(fd, kernel_id, false);
}

int o_encode_set_visible_map(int fd, uint32_t stream, const uint32_t *kernel_ids, uint32_t count) {
    return change_visible_map<REQ_MAP_ADD>(fd, stream, kernel_ids, count);
}

int o_encode_rm_visible_map(int fd, uint32_t stream, const uint32_t *kernel_ids, uint32_t count) {
    return change_visible_map<REQ_MAP_REMOVE>(fd, stream, kernel_ids, count);
}

}  // extern "C"
