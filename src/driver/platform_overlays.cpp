// Platform level: creation and destruction of kernel overlays, and the
// driver's position block of an overlay.  Replies are untrusted: area counts
// and kernel ids are bounded before they index the per-process tables.
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/log.hpp"
#include "common/mutex.hpp"
#include "driver/exported_buffers.hpp"
#include "driver/formats.hpp"
#include "driver/overlay_state.hpp"
#include "driver/overlay_watch.hpp"
#include "driver/payloads.hpp"
#include "driver/request.hpp"
#include "zanthe.h"

namespace zanthe::driver {
namespace {

constexpr uint32_t NORMALISED_SCALE = 16384;

// Truncates toward zero into 32 bits; `value` lies within the range of int64.
uint32_t truncate_u32(float value) {
    return static_cast<uint32_t>(static_cast<int64_t>(value));
}

// Destroys a kernel overlay; false (with the message) when the driver refused.
bool destroy_kernel_overlay(int fd, uint32_t kernel_id) {
    // The watcher's record names the overlay until the driver has answered:
    // a process killed before its request was served leaves it named.
    report_destroying(kernel_id);
    const RequestResult destroyed = request<REQ_DESTROY>(fd, kernel_id);
    report_destroyed(kernel_id, !destroyed.nonzero() || destroyed.error == ENOENT);
    if (destroyed.nonzero()) {
        ZLOG_ERR("Internal error when removing overlay: %s\n", strerror(destroyed.error));
        return false;
    }
    return true;
}

}  // namespace
}  // namespace zanthe::driver

using namespace zanthe::driver;

extern "C" {

int calculate_overlay_position(const overlay_position *position, int32_t width, int32_t height,
                               uint16_t *x, uint16_t *y, uint16_t *anchor_x, uint16_t *anchor_y) {
    if (position == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    float px = position->x;
    float py = position->y;
    const float ax = position->anchor_x;
    const float ay = position->anchor_y;
    // NaN passes every comparison below, so it is refused first.
    if (std::isnan(px) || std::isnan(py) || std::isnan(ax) || std::isnan(ay)) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (px < 0 || py < 0 || ax < 0 || ax > 1 || ay < 0 || ay > 1) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (position->coord_type == OVERLAY_COORD_NORMALISED) {
        if (px > 1 || py > 1) {
            return OVERLAY_ERR_INVALID_ARG;
        }
        px *= static_cast<float>(NORMALISED_SCALE);
        py *= static_cast<float>(NORMALISED_SCALE);
    }
    // A coordinate that 32 bits cannot hold has no truncation.
    constexpr float two_to_32 = 4294967296.0f;
    if (px >= two_to_32 || py >= two_to_32) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    const uint32_t out_x = static_cast<uint32_t>(px) & ~1u;
    const uint32_t out_y = static_cast<uint32_t>(py) & ~1u;
    const uint32_t offset_x = truncate_u32(static_cast<float>(width) * ax);
    const uint32_t offset_y = truncate_u32(static_cast<float>(height) * ay);
    if (x != nullptr) {
        *x = static_cast<uint16_t>(out_x);
    }
    if (y != nullptr) {
        *y = static_cast<uint16_t>(out_y);
    }
    if (anchor_x != nullptr) {
        *anchor_x = static_cast<uint16_t>(offset_x);
    }
    if (anchor_y != nullptr) {
        *anchor_y = static_cast<uint16_t>(offset_y);
    }
    return OVERLAY_OK;
}

}  // extern "C"

namespace zanthe::driver {
namespace {

// A creation's result, with the driver's "busy, try later" as a value of
// its own.
struct CreateOutcome {
    int result;
    bool busy;
};

// The format block of `desc`, or the refusal (with its message) of a format
// or an upscaling the driver does not offer.  Nothing is sent for a refusal.
int choose_format(const overlay_desc &desc, FormatBlock &block) {
    const OverlayFormat &format = format_of(desc.format);
    const bool upscale = desc.scale >= 2.0f;
    if (upscale && format.no_upscaling) {
        ZLOG_ERR("Overlay format with uscaling not supported / implemented - %d\n",
                 static_cast<int>(desc.format));
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (format.driver_code == DRIVER_FORMAT_NONE) {
        ZLOG_ERR("Overlay format not supported / implemented - %d\n",
                 static_cast<int>(desc.format));
        return OVERLAY_ERR_INVALID_ARG;
    }
    block.driver_format = static_cast<uint32_t>(format.driver_code);
    block.upscale = upscale ? 1 : 0;
    return OVERLAY_OK;
}

bool is_text(const overlay_entry &entry) {
    return entry.type == OVERLAY_TYPE_TEXT || entry.type == OVERLAY_TYPE_MODIFIABLE_TEXT;
}

// Builds the create request of `entry`, all but its render areas.
int build_create_payload(const overlay_entry &entry, const FormatBlock &format,
                         CreatePayload &payload) {
    const overlay_desc &desc = entry.desc;
    payload.coord_type = desc.position.coord_type;
    payload.buffer_count = desc.buffer_count;
    payload.create_mode = desc.create_mode >= 1 && desc.create_mode <= 3 ? desc.create_mode : 0;
    payload.one = 1;
    payload.format = format;
    payload.user_buffer = desc.user_buffer;
    if (desc.format == OVERLAY_FORMAT_R1) {
        std::memcpy(payload.format_extra, desc.format_extra, sizeof payload.format_extra);
    }
    payload.on_source = entry.on_source != 0 ? 1 : 0;
    payload.create_param = desc.create_param;
    payload.areas_queried = is_text(entry) ? 0 : 1;
    payload.channel = static_cast<int32_t>(entry.channel);
    payload.stream = entry.stream;
    const int placed = calculate_overlay_position(&desc.position, static_cast<int32_t>(desc.width),
                                                  static_cast<int32_t>(desc.height), &payload.x,
                                                  &payload.y, &payload.anchor_x, &payload.anchor_y);
    if (placed != 0) {
        ZLOG_ERR("Failed to calculate overlay position %d\n", placed);
    }
    return placed;
}

// Texts are drawn where they stand: one area of the text's size.
void use_text_area(const overlay_desc &desc, CreatePayload &payload) {
    payload.area_count = 1;
    payload.areas[0].width = static_cast<uint16_t>(desc.width);
    payload.areas[0].height = static_cast<uint16_t>(desc.height);
}

// Asks the driver where an overlay of the request's place, size and format
// can be drawn, and puts the areas into the request.
CreateOutcome ask_render_areas(int fd, const overlay_desc &desc, CreatePayload &payload) {
    RenderAreaPayload query{};
    query.x = payload.x;
    query.y = payload.y;
    query.anchor_x = payload.anchor_x;
    query.anchor_y = payload.anchor_y;
    query.coord_type = payload.coord_type;
    query.width = static_cast<uint16_t>(desc.width);
    query.height = static_cast<uint16_t>(desc.height);
    query.on_source = payload.on_source;
    query.one = 1;
    query.format = payload.format;
    const RequestResult queried = request<REQ_RENDER_AREAS>(fd, query);
    if (queried.busy()) {
        return {queried.value, true};  // the caller tries again
    }
    if (queried.failed()) {
        errno = queried.error;
        ZLOG_ERR("Failed to get overlay render area %m\n");
        return {queried.value, false};
    }
    if (query.area_count > MAX_AREAS) {
        ZLOG_ERR("Driver reported %u render areas, at most %u are supported\n", query.area_count,
                 MAX_AREAS);
        return {OVERLAY_ERR_GENERAL, false};
    }
    payload.area_count = query.area_count;
    std::memcpy(payload.areas, query.areas, query.area_count * sizeof(AreaRecord));
    return {OVERLAY_OK, false};
}

// Keeps what the submissions of a new overlay need.  An id beyond the
// tables is no overlay anything could use: it is destroyed again.
int record_created(int fd, const CreatePayload &reply) EXCLUDES(overlay_tables_lock) {
    if (reply.kernel_id >= MAX_KERNEL_IDS) {
        ZLOG_ERR("Driver reported kernel id %u, beyond the overlay tables\n", reply.kernel_id);
        destroy_kernel_overlay(fd, reply.kernel_id);
        return OVERLAY_ERR_GENERAL;
    }
    const zanthe::MutexLock tables(overlay_tables_lock);
    overlay_create_info[reply.kernel_id] =
        OverlayCreateInfo{reply.areas[0].width, reply.areas[0].height, reply.format};
    return OVERLAY_OK;
}

CreateOutcome create_kernel_overlay(int fd, overlay_entry *entry, uint32_t *buffer_width,
                                    uint32_t *buffer_height, uint32_t *buffer_size,
                                    uint32_t *kernel_id) {
    if (entry == nullptr) {
        return {OVERLAY_ERR_INVALID_ARG, false};
    }
    FormatBlock format{};
    const int chosen = choose_format(entry->desc, format);
    if (chosen != OVERLAY_OK) {
        return {chosen, false};
    }
    // Without a device no overlay can exist; saying otherwise would make the
    // caller store an entry that nothing draws.
    if (fd < 0) {
        ZLOG_ERR("No camera device to create the overlay on\n");
        return {OVERLAY_ERR_GENERAL, false};
    }
    CreatePayload payload{};
    const int built = build_create_payload(*entry, format, payload);
    if (built != OVERLAY_OK) {
        return {built, false};
    }
    if (is_text(*entry)) {
        use_text_area(entry->desc, payload);
    } else {
        const CreateOutcome asked = ask_render_areas(fd, entry->desc, payload);
        if (asked.result != OVERLAY_OK) {
            return asked;
        }
    }

    // Sent from where the watcher's record sees the reply, when it wants to.
    CreatePayload *shared = report_creating(*entry);
    if (shared != nullptr) {
        std::memcpy(shared, &payload, sizeof payload);
    }
    const RequestResult created = request<REQ_CREATE>(fd, shared != nullptr ? *shared : payload);
    if (shared != nullptr) {
        std::memcpy(&payload, shared, sizeof payload);
    }
    if (created.nonzero()) {
        report_not_made();
        // Logged even when busy: every refused create request leaves a line.
        ZLOG_ERR("Internal error when adding overlay: %s\n", strerror(created.error));
        return {OVERLAY_ERR_GENERAL, created.busy()};
    }
    report_made(payload.kernel_id, *entry);
    const int recorded = record_created(fd, payload);
    if (recorded != OVERLAY_OK) {
        return {recorded, false};
    }
    if (buffer_width != nullptr) {
        *buffer_width = payload.areas[0].width;
    }
    if (buffer_height != nullptr) {
        *buffer_height = payload.areas[0].height;
    }
    if (buffer_size != nullptr) {
        *buffer_size = payload.buffer_size;
    }
    if (kernel_id != nullptr) {
        *kernel_id = payload.kernel_id;
    }
    return {OVERLAY_OK, false};
}

}  // namespace
}  // namespace zanthe::driver

extern "C" {

// The driver's "busy" has no result of its own here: the exported result is
// the render-area request's negative answer unchanged.  It is told as the
// driver tells it, by errno EBUSY, which this function leaves set after a
// busy driver and never after anything else (a stale EBUSY of an earlier
// call must not read as one).  create_driver_overlay hands it on as a value.
int o_create_overlay(int fd, overlay_entry *entry, uint32_t *buffer_width, uint32_t *buffer_height,
                     uint32_t *buffer_size, uint32_t *kernel_id) {
    const CreateOutcome created =
        create_kernel_overlay(fd, entry, buffer_width, buffer_height, buffer_size, kernel_id);
    if (created.busy) {
        errno = EBUSY;
    } else if (errno == EBUSY) {
        errno = 0;
    }
    return created.result;
}

int o_destroy_overlay(int fd, uint32_t kernel_id) {
    const zanthe::MutexLock tables(overlay_tables_lock);
    if (!destroy_kernel_overlay(fd, kernel_id)) {
        return OVERLAY_ERR_GENERAL;
    }
    if (kernel_id >= MAX_KERNEL_IDS) {
        return OVERLAY_OK;  // nothing of it can be in the tables
    }
    int result = OVERLAY_OK;
    exported_buffers(kernel_id).close_all([&](int number) {
        ZLOG_ERR("Failed to close exported file descriptor: %d\n", number);
        result = OVERLAY_ERR_GENERAL;
    });
    return result;
}

int o_get_overlay_by_tag(int fd, uint32_t tag) {
    const RequestResult found = request<REQ_FIND_BY_TAG>(fd, tag);
    errno = found.error;
    return found.value;
}

void o_platform_adjust_ovl_drm_info(const overlay_entry *entry, overlay_drm_info *record) {
    if (entry == nullptr || record == nullptr) {
        return;
    }
    if (entry->desc.format == OVERLAY_FORMAT_NV12) {
        record->pitch = entry->buffer_width;
        record->fourcc = FOURCC_NV12;
    }
}

}  // extern "C"
