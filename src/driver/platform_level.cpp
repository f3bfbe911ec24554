// Platform level of the driver layer: every request to the camera driver,
// by device descriptor.  Replies are untrusted: counts and kernel ids are
// bounded before they index the per-process tables.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/log.hpp"
#include "common/mapping.hpp"
#include "common/unique_fd.hpp"
#include "driver/exported_buffers.hpp"
#include "driver/formats.hpp"
#include "driver/levels.hpp"
#include "driver/overlay_state.hpp"
#include "driver/payloads.hpp"
#include "driver/request.hpp"
#include "zanthe.h"

namespace zanthe::driver {

// Written once a create has succeeded and its id is bounded; submit_overlay_buffer() takes the
// width and height of its entries from here.
OverlayCreateInfo overlay_create_info[MAX_KERNEL_IDS];
// The sub-buffers of each overlay's last get. A get replaces the entry and a submission empties
// it, so count 0 means that nothing is outstanding.
SubbufferInfo subbuffer_info[MAX_KERNEL_IDS];
// Where and how long the internal get mapped an overlay's buffer. The internal submission needs
// the length for munmap and then empties the entry.
InternalMapping internal_mappings[MAX_KERNEL_IDS];

// Tells whether this thread's last o_create_overlay() failed because the driver was busy, which
// its plain result code cannot say. Being per thread, it needs no lock and is not overwritten by
// creations elsewhere.
bool &creation_found_driver_busy() {
    thread_local bool busy = false;
    return busy;
}

// Guards the tables behind exported_buffers(). As a local static it is constructed on first use,
// whichever thread comes first.
std::mutex &exported_buffers_lock() {
    static std::mutex lock;
    return lock;
}

// The tables are allocated on first use and never deleted, so no destructor runs over them at
// process exit while another thread may still use them. The id is not checked here: callers bound
// it first and hold exported_buffers_lock().
ExportedBuffers &exported_buffers(uint32_t kernel_id) {
    static ExportedBuffers *const tables = new ExportedBuffers[MAX_KERNEL_IDS];
    return tables[kernel_id];
}

namespace {

// The driver's number for a normalised coordinate of 1.0; 0.5 becomes 8192.
constexpr uint32_t NORMALISED_SCALE = 16384;

// Tells only whether the id may index the tables. Unlike is_kernel_id() it lets 0 through, so true
// does not mean that the id names an overlay.
bool kernel_id_in_tables(uint32_t kernel_id) {
    if (kernel_id < MAX_KERNEL_IDS) {
        return true;
    }
    ZLOG_ERR("Invalid kernel id %u\n", kernel_id);
    return false;
}

// Truncates toward zero into 32 bits; `value` lies within the range of int64.
uint32_t truncate_u32(float value) {
    // The step through int64 gives negative values a defined result: -10.5 becomes -10 and then
    // 4294967286, whereas converting a negative float straight to unsigned is undefined.
    return static_cast<uint32_t>(static_cast<int64_t>(value));
}

// Maps one sub-buffer: from its exported descriptor, or from the device.
Mapping map_subbuffer(int fd, const SubbufferRecord &record, bool exported) {
    // An exported descriptor stands for one sub-buffer and is mapped from 0; on the device the
    // offset selects the sub-buffer.
    void *address = exported ? mmap(nullptr, record.size, PROT_READ | PROT_WRITE, MAP_SHARED,
                                    record.exported_fd, 0)
                             : mmap(nullptr, record.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                                    static_cast<off_t>(record.offset));
    // A failed mmap is wrapped too, so callers ask valid() before they touch the memory.
    return Mapping(address, record.size);
}

// Secondary buffers show what the main buffer holds: each gets its bytes
// before the set is submitted.
int copy_main_into_secondaries(int fd, const SubbufferInfo &info, bool exported) {
    // Record 0 is the main buffer: its offset is the handle, and it is the one given to the caller
    // to draw into.
    const SubbufferRecord &main_record = info.records[0];
    Mapping main_buffer = map_subbuffer(fd, main_record, exported);
    if (!main_buffer.valid()) {
        ZLOG_ERR("mmap Failed on main_buff in submit_overlay_buffer\n");
        return -1;
    }
    // Starts behind the main buffer. A failure part way leaves earlier secondaries already
    // written, but the caller then submits nothing.
    for (int32_t i = 1; i < info.count; ++i) {
        const SubbufferRecord &record = info.records[i];
        // The copy below takes the main buffer's size, so a smaller secondary would be overrun and
        // a larger one filled only in part.
        if (record.size != main_record.size) {
            ZLOG_ERR("Master and Slave sizes are not equal %d %d\n",
                     static_cast<int>(main_record.size), static_cast<int>(record.size));
            return -1;
        }
        Mapping secondary = map_subbuffer(fd, record, exported);
        if (!secondary.valid()) {
            ZLOG_ERR("mmap Failed on secondary_buff in submit_overlay_buffer\n");
            return -1;
        }
        std::memcpy(secondary.get(), main_buffer.get(), main_record.size);
    }
    return 0;
}

// Destroys a kernel overlay; false (with the message) when the driver refused.
bool destroy_kernel_overlay(int fd, uint32_t kernel_id) {
    // The id itself is the ioctl argument, not a pointer to it.
    const RequestResult destroyed = request<REQ_DESTROY>(fd, kernel_id);
    if (destroyed.nonzero()) {
        ZLOG_ERR("Internal error when removing overlay: %s\n", strerror(destroyed.error));
        return false;
    }
    return true;
}

// Changes the visibility of an existing overlay; it neither creates nor destroys one, and the
// tables are not involved. The flag selects the message as well as the value sent.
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
        return -1;
    }
    return 0;
}

// The request code is a template argument because request<> needs it at compile time; it also
// selects the message. Returns 0, or -1 when the ids are missing or the request failed.
template <unsigned long Code>
int change_visible_map(int fd, uint32_t stream, const uint32_t *kernel_ids, uint32_t count) {
    // Ids promised but not given: sending an empty map instead would report
    // a change that never happened.
    if (kernel_ids == nullptr && count != 0) {
        return -1;
    }
    VisibleMapPayload payload{};
    payload.stream = stream;
    // The byte count wraps in 32 bits before the eight places bound it.
    const uint32_t bytes = std::min<uint32_t>(count * 4u, sizeof payload.kernel_ids);
    // Three ids give 12 bytes; ten give 40, cut to the 32 of the payload, so the first eight are
    // sent. With a count of 0 the pointer may be null and must not reach memcpy; the map then goes
    // out with all places zero.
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
        return -1;
    }
    return 0;
}

}  // namespace
}  // namespace zanthe::driver

using namespace zanthe::driver;

extern "C" {

// ---- device nodes --------------------------------------------------------

int o_open_fd(int32_t slot) {
    // Slots are places of the 16-entry descriptor table; no node serves others.
    if (slot < 0 || slot >= OVERLAY_MAX_CHANNELS) {
        return -1;
    }
    char path[64];
    // Slot 0 is the node with a name of its own, and the numbered nodes lag the slots by one: slot
    // 1 opens /dev/cam0 and slot 15 opens /dev/cam14.
    if (slot == 0) {
        std::snprintf(path, sizeof path, "/dev/camquad");
    } else {
        std::snprintf(path, sizeof path, "/dev/cam%d", slot - 1);
    }
    // The caller owns the descriptor and gives it back through o_close_fd(); a failed open returns
    // -1 with errno set.
    return open(path, O_RDWR);
}

int o_close_fd(int fd) {
    return close(fd);
}

// The result is 0 even when the request fails. Callers recognise that case by a width and height
// of 0.
int o_get_max_resolution(int fd, uint32_t *width, uint32_t *height) {
    AreaConfigPayload payload{};
    uint32_t w = 0;
    uint32_t h = 0;
    const RequestResult read = request<REQ_AREA_CONFIG>(fd, payload);
    if (read.failed()) {
        // The %m in the message prints errno, so the request's own error has to be put there
        // first.
        errno = read.error;
        ZLOG_ERR("%s: Could not get area configuration: %m\n", "o_get_max_resolution");
    } else if ((payload.orientation & ~2u) == 1) {
        // Codes 1 and 3: the capture area is turned a quarter.
        w = payload.height;
        // Clearing bit 1 folds code 3 onto 1, while 0 and 2 both become 0 and take the branch
        // below. A 1920 x 1080 area is reported here as 1080 x 1920.
        h = payload.width;
    } else {
        w = payload.width;
        h = payload.height;
    }
    // Either output may be null when the caller wants just the other.
    if (width != nullptr) {
        *width = w;
    }
    if (height != nullptr) {
        *height = h;
    }
    return 0;
}

// Only the existence of the GPU node is tested; it is not opened. The result is a string constant,
// never null and not to be freed, and empty when the node is absent.
const char *o_get_supported_gl_versions(void) {
    return access("/dev/galcore", F_OK) == 0 ? "GLES 2.0" : "";
}

// ---- kernel overlays -------------------------------------------------------

int calculate_overlay_position(const overlay_position *position, int32_t width, int32_t height,
                               uint16_t *x, uint16_t *y, uint16_t *anchor_x, uint16_t *anchor_y) {
    // The outputs are written at the very end, after all checks, so a refused position leaves them
    // as they were.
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
    // Anchors are fractions of the overlay's size and end at 1 for every coordinate type. The
    // upper limit of x and y depends on the type and follows below.
    if (px < 0 || py < 0 || ax < 0 || ax > 1 || ay < 0 || ay > 1) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    // Normalised positions run from 0 to 1 inclusive and are scaled to the driver's range, so 0.25
    // becomes 4096. Other types keep their numbers.
    if (position->coord_type == OVERLAY_COORD_NORMALISED) {
        if (px > 1 || py > 1) {
            return OVERLAY_ERR_INVALID_ARG;
        }
        px *= static_cast<float>(NORMALISED_SCALE);
        py *= static_cast<float>(NORMALISED_SCALE);
    }
    // A coordinate that 32 bits cannot hold has no truncation.
    constexpr float two_to_32 = 4294967296.0f;
    // 2 to the 32nd is exact as a float, so the comparison is exact as well; it also stops
    // infinity, which the earlier checks let through.
    if (px >= two_to_32 || py >= two_to_32) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    // Drops the fraction and then the lowest bit, since positions are sent as even numbers: 101.7
    // becomes 101 and then 100.
    const uint32_t out_x = static_cast<uint32_t>(px) & ~1u;
    const uint32_t out_y = static_cast<uint32_t>(py) & ~1u;
    // The anchor turns into a distance inside the overlay: a width of 333 with anchor 0.5 gives
    // 166.5, cut to 166. Unlike the position it is not made even.
    const uint32_t offset_x = truncate_u32(static_cast<float>(width) * ax);
    const uint32_t offset_y = truncate_u32(static_cast<float>(height) * ay);
    // Each output is optional and skipped when null.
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

// Creates the overlay in steps: check the description, place it, find its render areas, send the
// create request and record the answer in the tables. The second member of the outcome is true
// only when the driver was busy and the same call may succeed later. The four outputs may be null
// and are written on success alone.
CreateOutcome create_kernel_overlay(int fd, overlay_entry *entry, uint32_t *buffer_width,
                                    uint32_t *buffer_height, uint32_t *buffer_size,
                                    uint32_t *kernel_id) {
    if (entry == nullptr) {
        return {OVERLAY_ERR_INVALID_ARG, false};
    }
    const overlay_desc &desc = entry->desc;
    const uint32_t format = desc.format;
    // A scale of 2.0 already counts as upscaling, 1.9 does not. Some formats are refused with it,
    // which is checked before the format itself is translated.
    const bool upscale = desc.scale >= 2.0f;
    if (upscale && upscaling_refused(format)) {
        ZLOG_ERR("Overlay format with uscaling not supported / implemented - %d\n",
                 static_cast<int>(format));
        return {OVERLAY_ERR_INVALID_ARG, false};
    }
    const DriverFormat code = driver_format_code(format);
    if (code == DRIVER_FORMAT_NONE) {
        ZLOG_ERR("Overlay format not supported / implemented - %d\n", static_cast<int>(format));
        return {OVERLAY_ERR_INVALID_ARG, false};
    }
    // Without a device no overlay can exist; saying otherwise would make the
    // caller store an entry that nothing draws.
    if (fd < 0) {
        ZLOG_ERR("No camera device to create the overlay on\n");
        return {OVERLAY_ERR_GENERAL, false};
    }

    // Text overlays skip the render-area query and use their own size as the single area.
    const bool text =
        entry->type == OVERLAY_TYPE_TEXT || entry->type == OVERLAY_TYPE_MODIFIABLE_TEXT;
    CreatePayload payload{};
    payload.coord_type = desc.position.coord_type;
    payload.buffer_count = desc.buffer_count;
    // Modes outside 1 to 3 are sent as 0 instead of being refused.
    payload.create_mode = desc.create_mode >= 1 && desc.create_mode <= 3 ? desc.create_mode : 0;
    payload.one = 1;
    payload.format.driver_format = static_cast<uint32_t>(code);
    payload.format.upscale = upscale ? 1 : 0;
    payload.user_buffer = desc.user_buffer;
    // The extra bytes go along for this format alone. The copy takes the payload's 16 bytes, so
    // the description must hold at least as many.
    if (format == OVERLAY_FORMAT_R1) {
        std::memcpy(payload.format_extra, desc.format_extra, sizeof payload.format_extra);
    }
    payload.on_source = entry->on_source != 0 ? 1 : 0;
    payload.create_param = desc.create_param;
    payload.areas_queried = text ? 0 : 1;
    payload.channel = static_cast<int32_t>(entry->channel);
    payload.stream = entry->stream;

    // Writes straight into the payload; the query below copies its position from there, so both
    // requests carry the same placement. This has to come before the query.
    const int placed = calculate_overlay_position(&desc.position, static_cast<int32_t>(desc.width),
                                                  static_cast<int32_t>(desc.height), &payload.x,
                                                  &payload.y, &payload.anchor_x, &payload.anchor_y);
    // The error code of the calculation is passed on as it is, and no request has been sent yet.
    if (placed != 0) {
        ZLOG_ERR("Failed to calculate overlay position %d\n", placed);
        return {placed, false};
    }

    if (text) {
        payload.area_count = 1;
        payload.areas[0].width = static_cast<uint16_t>(desc.width);
        payload.areas[0].height = static_cast<uint16_t>(desc.height);
    } else {
        // A payload of its own, since its layout departs from the create request at byte 12.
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
        // The whole block is copied, so the driver works out the areas for the same format and
        // upscale flag that the create request will name.
        query.format = payload.format;
        const RequestResult queried = request<REQ_RENDER_AREAS>(fd, query);
        // Tested before failed() so that a busy driver is reported as such, and without an error
        // line.
        if (queried.busy()) {
            return {queried.value, true};  // the caller tries again
        }
        if (queried.failed()) {
            errno = queried.error;
            ZLOG_ERR("Failed to get overlay render area %m\n");
            return {queried.value, false};
        }
        // The count comes from the driver and sets the length of the copy below: more than four
        // records would run past both area arrays.
        if (query.area_count > MAX_AREAS) {
            ZLOG_ERR("Driver reported %u render areas, at most %u are supported\n",
                     query.area_count, MAX_AREAS);
            return {OVERLAY_ERR_GENERAL, false};
        }
        payload.area_count = query.area_count;
        // Copies whole records, the driver's own words included, because the create request hands
        // them back.
        std::memcpy(payload.areas, query.areas, query.area_count * sizeof(AreaRecord));
    }

    // The reply overwrites the same payload, so kernel_id and buffer_size are valid only after
    // this succeeds.
    const RequestResult created = request<REQ_CREATE>(fd, payload);
    if (created.nonzero()) {
        // Logged even when busy: every refused create request leaves a line.
        ZLOG_ERR("Internal error when adding overlay: %s\n", strerror(created.error));
        return {OVERLAY_ERR_GENERAL, created.busy()};
    }
    // Must precede the first use of the id as an index; with 100 places the last usable id is 99.
    if (payload.kernel_id >= MAX_KERNEL_IDS) {
        ZLOG_ERR("Driver reported kernel id %u, beyond the overlay tables\n", payload.kernel_id);
        // The driver made it; nothing could ever use it, so it goes again.
        destroy_kernel_overlay(fd, payload.kernel_id);
        return {OVERLAY_ERR_GENERAL, false};
    }

    const uint32_t id = payload.kernel_id;
    // The first area's size is recorded, not the one in the description: except for text it comes
    // from the driver's answer and may differ from what was asked for. Every later submission
    // sends these two numbers.
    overlay_create_info[id].width = payload.areas[0].width;
    overlay_create_info[id].height = payload.areas[0].height;
    overlay_create_info[id].format = payload.format;
    if (buffer_width != nullptr) {
        *buffer_width = payload.areas[0].width;
    }
    if (buffer_height != nullptr) {
        *buffer_height = payload.areas[0].height;
    }
    // The size in bytes that the driver reported for the buffer, not one worked out from width and
    // height.
    if (buffer_size != nullptr) {
        *buffer_size = payload.buffer_size;
    }
    if (kernel_id != nullptr) {
        *kernel_id = id;
    }
    return {OVERLAY_OK, false};
}

}  // namespace zanthe::driver

extern "C" {

// The C form of create_kernel_overlay(), whose result has no room for the busy mark.
int o_create_overlay(int fd, overlay_entry *entry, uint32_t *buffer_width, uint32_t *buffer_height,
                     uint32_t *buffer_size, uint32_t *kernel_id) {
    const CreateOutcome created =
        create_kernel_overlay(fd, entry, buffer_width, buffer_height, buffer_size, kernel_id);
    // Stored on each call, success included, so a busy mark from an earlier creation does not
    // linger.
    creation_found_driver_busy() = created.busy;
    return created.result;
}

int o_destroy_overlay(int fd, uint32_t kernel_id) {
    // Held across both the driver request and the closing of the descriptors: get_overlay_buffer()
    // takes the same lock and so cannot change this overlay's exports in between.
    const std::lock_guard<std::mutex> exports(exported_buffers_lock());
    // When the driver refuses, the overlay lives on, so its exported descriptors stay open and
    // recorded.
    if (!destroy_kernel_overlay(fd, kernel_id)) {
        return OVERLAY_ERR_GENERAL;
    }
    if (kernel_id >= MAX_KERNEL_IDS) {
        return OVERLAY_OK;  // nothing of it can be in the tables
    }
    int result = OVERLAY_OK;
    // The overlay is already gone at this point. A descriptor that fails to close is logged and
    // turns the result into an error, which therefore does not mean that the overlay still exists.
    exported_buffers(kernel_id).close_all([&](int number) {
        ZLOG_ERR("Failed to close exported file descriptor: %d\n", number);
        result = OVERLAY_ERR_GENERAL;
    });
    return result;
}

// The tag travels as the argument itself. The request's value is returned unchanged and not
// checked against the tables, and errno is set on every call.
int o_get_overlay_by_tag(int fd, uint32_t tag) {
    const RequestResult found = request<REQ_FIND_BY_TAG>(fd, tag);
    errno = found.error;
    return found.value;
}

void o_platform_adjust_ovl_drm_info(const overlay_entry *entry, overlay_drm_info *record) {
    if (entry == nullptr || record == nullptr) {
        return;
    }
    // NV12 has one byte of luma per pixel, so the pitch in bytes equals the width in pixels: 640
    // for a 640 wide buffer. For other formats the record is left as the caller filled it.
    if (entry->desc.format == OVERLAY_FORMAT_NV12) {
        record->pitch = entry->buffer_width;
        record->fourcc = FOURCC_NV12;
    }
}

// ---- buffers ---------------------------------------------------------------

int get_overlay_buffer(int fd, uint32_t kernel_id, uint32_t mode, uint8_t export_fds,
                       uint64_t *timestamp, overlay_buffer_result *result) {
    // Checked before the driver is asked, because the id indexes two tables further down.
    if (!kernel_id_in_tables(kernel_id)) {
        return OVERLAY_ERR_GENERAL;
    }
    // Bit 0 alone decides, so 3 exports and 2 does not. buffer_handle() and the submission test
    // the same bit and have to agree with this.
    const bool exporting = (export_fds & 1) != 0;
    GetBufferPayload reply{};
    reply.kernel_id = kernel_id;
    reply.mode = mode;
    reply.export_fds = exporting ? 1 : 0;
    const RequestResult got = request<REQ_GET_BUFFER>(fd, reply);
    // Having no free buffer is an ordinary state and gets its own code without a log line; it is
    // tested before the general failure for that reason.
    if (got.no_free_buffer()) {
        return OVERLAY_ERR_BUSY;
    }
    if (got.failed()) {
        ZLOG_ERR("Internal error when getting overlay buffer: %s\n", strerror(got.error));
        return OVERLAY_ERR_GENERAL;
    }
    const uint32_t count = reply.subbuffer_count;
    // Zero is refused too, since everything below reads record 0. The upper bound protects the
    // copy into the table.
    if (count == 0 || count > MAX_SUBBUFFERS) {
        ZLOG_ERR("Driver reported %u sub-buffers for overlay %u, expected 1 to %u\n", count,
                 kernel_id, MAX_SUBBUFFERS);
        return OVERLAY_ERR_GENERAL;
    }
    // Taken only after the driver has answered, so a request that takes long does not hold up
    // other threads at this lock.
    const std::lock_guard<std::mutex> exports(exported_buffers_lock());
    ExportedBuffers &exported = exported_buffers(kernel_id);
    // Buffers are told apart by the offset of their main sub-buffer. One that is already recorded
    // takes no new place, so a full table refuses new buffers only.
    const bool new_export = exporting && !exported.known(reply.subbuffers[0].offset);
    if (new_export && exported.full()) {
        ZLOG_ERR("Too many exported buffers for overlay %u, at most %u\n", kernel_id,
                 MAX_EXPORTED_BUFFERS);
        // Nobody gets these descriptors: their owner closes them.
        const ReplyDescriptors unwanted(reply, count);
        return OVERLAY_ERR_GENERAL;
    }

    SubbufferInfo &info = subbuffer_info[kernel_id];
    // Emptied first, so that a reply with one sub-buffer after one with three leaves no old
    // records behind it.
    info = SubbufferInfo{};
    info.count = static_cast<int32_t>(count);
    std::copy(reply.subbuffers, reply.subbuffers + count, info.records);
    // Copies two 64-bit words: the caller's array needs room for 16 bytes.
    if (timestamp != nullptr) {
        std::memcpy(timestamp, reply.timestamp, sizeof reply.timestamp);
    }
    // Only the main sub-buffer is shown to the caller. The others stay in the table, where the
    // submission finds them.
    if (result != nullptr) {
        result->offset = reply.subbuffers[0].offset;
        result->size = reply.subbuffers[0].size;
        // The number is passed on only if an export was asked for; -1 tells the caller that there
        // is none.
        result->fd = exporting ? reply.subbuffers[0].exported_fd : -1;
    }
    // Recorded last, when nothing can fail any more. The table keeps the descriptors from here
    // until o_destroy_overlay() closes them, while the numbers copied above stay usable for
    // mapping.
    if (new_export) {
        ReplyDescriptors descriptors(reply, count);
        exported.remember(reply.subbuffers[0].offset, count, descriptors);
    }
    return OVERLAY_OK;
}

namespace {

// The public get styles: the buffer's offset as its handle.
int buffer_handle(int fd, uint32_t kernel_id, uint32_t mode, uint8_t export_fds, int32_t *fd_out,
                  uint64_t *timestamp) {
    overlay_buffer_result buffer{};
    // A negative code, busy included, goes to the caller unchanged.
    const int got = get_overlay_buffer(fd, kernel_id, mode, export_fds, timestamp, &buffer);
    if (got < 0) {
        return got;
    }
    // The handle is the offset as a non-negative 32-bit number; a larger
    // offset would read as an error code.
    if (buffer.offset > static_cast<uint64_t>(INT32_MAX)) {
        ZLOG_ERR("Driver reported buffer offset %llu for overlay %u\n",
                 static_cast<unsigned long long>(buffer.offset), kernel_id);
        return OVERLAY_ERR_GENERAL;
    }
    // fd_out is needed only for an export; otherwise it may be null and is not written.
    if ((export_fds & 1) != 0) {
        if (fd_out == nullptr) {
            return OVERLAY_ERR_GENERAL;
        }
        *fd_out = buffer.fd;
    }
    // 0 is a valid handle, so callers test for negative values and not for zero.
    return static_cast<int>(buffer.offset);
}

}  // namespace

// Differs from o_get_overlay_buffer() in the mode sent and in handing out the driver's timestamp.
int o_get_overlay_buffer_timestamp(int fd, uint32_t kernel_id, uint8_t export_fds, int32_t *fd_out,
                                   uint64_t *timestamp) {
    return buffer_handle(fd, kernel_id, 3, export_fds, fd_out, timestamp);
}

int o_get_overlay_buffer(int fd, uint32_t kernel_id, uint8_t export_fds, int32_t *fd_out) {
    return buffer_handle(fd, kernel_id, 0, export_fds, fd_out, nullptr);
}

// Has three outcomes: an address to draw at, null when no buffer is free, and MAP_FAILED for
// errors, so testing for null alone is not enough. An address goes back through
// o_submit_overlay_buffer_internal(), which unmaps it.
void *o_get_overlay_buffer_internal(int fd, uint32_t kernel_id, uint32_t expected_size,
                                    uint32_t *offset_out) {
    overlay_buffer_result buffer{};
    const int got = get_overlay_buffer(fd, kernel_id, 0, 0, nullptr, &buffer);
    if (got == OVERLAY_ERR_BUSY) {
        return nullptr;
    }
    if (got < 0) {
        ZLOG_ERR("Could not mmap overlay buffer\n");
        return MAP_FAILED;
    }
    if (buffer.size != expected_size) {
        ZLOG_ERR("Sizes are not equal %d %d\n", static_cast<int>(expected_size),
                 static_cast<int>(buffer.size));
        // Callers draw as many bytes as they expect: a smaller buffer would
        // be overrun, so it is not handed out.
        if (buffer.size < expected_size) {
            // A larger buffer leaves only the message and is mapped at its full size, not at the
            // expected one.
            return MAP_FAILED;
        }
    }
    // The drawing callers of this pair write the whole buffer: mapping it in at
    // once costs one call instead of a page fault per page (225 for a
    // 640 x 360 canvas).
    void *address = mmap(nullptr, buffer.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                         fd, static_cast<off_t>(buffer.offset));
    if (address == MAP_FAILED) {
        return MAP_FAILED;
    }
    // The real length is kept because it may be larger than the size the entry knows. The index
    // needs no check here: get_overlay_buffer() has already refused ids beyond the table.
    internal_mappings[kernel_id] = InternalMapping{address, buffer.size};
    if (offset_out != nullptr) {
        *offset_out = static_cast<uint32_t>(buffer.offset);
    }
    return address;
}

int submit_overlay_buffer(int fd, uint32_t kernel_id, uint32_t handle, uint8_t flag,
                          uint8_t export_fds, const uint64_t *timestamp) {
    // Comes first because the id indexes both tables below.
    if (!kernel_id_in_tables(kernel_id)) {
        return OVERLAY_ERR_GENERAL;
    }
    SubmitPayload payload{};
    payload.kernel_id = kernel_id;
    payload.flag = flag;
    // A reference into the table, so clearing it further down empties the overlay's entry itself.
    SubbufferInfo &info = subbuffer_info[kernel_id];
    // Only the buffer of the overlay's last get can be submitted, and only once: a second
    // submission finds count 0, and a handle from an older get does not match record 0.
    if (info.count <= 0 || info.count > static_cast<int32_t>(MAX_SUBBUFFERS) ||
        info.records[0].offset != handle) {
        ZLOG_ERR("Failed to find subbuffer info for overlay %d\n", static_cast<int>(kernel_id));
        return OVERLAY_ERR_GENERAL;
    }
    const OverlayCreateInfo &created = overlay_create_info[kernel_id];
    payload.entry_count = static_cast<uint32_t>(info.count);
    // Every sub-buffer goes back with its own index and offset but with the one size recorded at
    // creation.
    for (int32_t i = 0; i < info.count; ++i) {
        payload.entries[i].index = info.records[i].index;
        payload.entries[i].offset = info.records[i].offset;
        payload.entries[i].width = static_cast<uint16_t>(created.width);
        payload.entries[i].height = static_cast<uint16_t>(created.height);
    }
    // Without a timestamp both words are sent as zero.
    if (timestamp != nullptr) {
        std::memcpy(payload.timestamp, timestamp, sizeof payload.timestamp);
    }
    // The export flag must be the one used for the get, as it decides whether the sub-buffers are
    // mapped by descriptor or through the device. A failed copy returns before the entry is
    // cleared, so the same handle can be submitted again.
    if (info.count > 1 && copy_main_into_secondaries(fd, info, (export_fds & 1) != 0) != 0) {
        return OVERLAY_ERR_GENERAL;
    }
    // The payload already holds all that is needed. Clearing before the request means that a
    // submission the driver refuses also needs a new get.
    info = SubbufferInfo{};
    const RequestResult submitted = request<REQ_SUBMIT>(fd, payload);
    if (submitted.nonzero()) {
        ZLOG_ERR("Internal error when submitting overlay buffer: %s\n", strerror(submitted.error));
        return OVERLAY_ERR_GENERAL;
    }
    return OVERLAY_OK;
}

int o_submit_overlay_buffer_timestamp(int fd, const overlay_entry *entry, uint32_t handle,
                                      uint32_t /*ignored*/, uint8_t export_fds,
                                      const uint64_t *timestamp) {
    if (entry == nullptr) {
        return OVERLAY_ERR_GENERAL;
    }
    // Any nonzero submit flag of the entry is sent as 1.
    return submit_overlay_buffer(fd, static_cast<uint32_t>(entry->kernel_id), handle,
                                 entry->desc.submit_flag != 0 ? 1 : 0, export_fds, timestamp);
}

int o_submit_overlay_buffer(int fd, const overlay_entry *entry, uint32_t handle, uint32_t ignored,
                            uint8_t export_fds) {
    return o_submit_overlay_buffer_timestamp(fd, entry, handle, ignored, export_fds, nullptr);
}

int o_submit_overlay_buffer_internal(int fd, const overlay_entry *entry, uint32_t handle,
                                     void *address) {
    if (entry == nullptr) {
        return OVERLAY_ERR_GENERAL;
    }
    // Converted to unsigned, so a negative id becomes a huge one and fails the bound checks.
    const uint32_t kernel_id = static_cast<uint32_t>(entry->kernel_id);
    // Null and MAP_FAILED are what the internal get returns without a buffer; there is nothing to
    // unmap for them.
    if (address != nullptr && address != MAP_FAILED) {
        // Unmap what the internal get mapped; the entry's size is only the
        // fallback for an address this process did not map that way.
        size_t length = entry->desc.buffer_size;
        // The bound is needed here because submit_overlay_buffer() checks the id only later. The
        // address must match too, or the length would belong to another mapping.
        if (kernel_id < MAX_KERNEL_IDS && internal_mappings[kernel_id].address == address) {
            length = internal_mappings[kernel_id].length;
            internal_mappings[kernel_id] = InternalMapping{};
        }
        // Happens before the submission and whatever its outcome, so the caller must not touch the
        // address after this call.
        munmap(address, length);
    }
    // The export flag is 0 as in the internal get, so secondary buffers are mapped through the
    // device.
    return submit_overlay_buffer(fd, kernel_id, handle, entry->desc.submit_flag != 0 ? 1 : 0, 0,
                                 nullptr);
}

// ---- placement, source visibility, visible maps ----------------------------

int o_set_overlay_position(int fd, uint32_t kernel_id, const overlay_position *position,
                           int32_t width, int32_t height) {
    PositionPayload payload{};
    // Also refuses a null position, which is why position can be read below without a check of its
    // own.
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

// Refuses without looking at its arguments or asking the driver; the overlay stays where it is.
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

// Up to eight ids fit in one call. A null list is accepted only with a count of 0.
int o_encode_set_visible_map(int fd, uint32_t stream, const uint32_t *kernel_ids, uint32_t count) {
    return change_visible_map<REQ_MAP_ADD>(fd, stream, kernel_ids, count);
}

int o_encode_rm_visible_map(int fd, uint32_t stream, const uint32_t *kernel_ids, uint32_t count) {
    return change_visible_map<REQ_MAP_REMOVE>(fd, stream, kernel_ids, count);
}

// ---- encode requests -------------------------------------------------------

uint32_t o_encode_get_version(const overlay_encode_request *request) {
    // A null request reads as version 0, the same as a request whose version is 0.
    return request != nullptr ? request->overlay_version : 0;
}

void o_encode_set_version(overlay_encode_request *request, uint32_t version) {
    if (request != nullptr) {
        request->overlay_version = version;
    }
}

// This platform keeps no overlay ids in the request.
int o_encode_set_overlay_id(overlay_encode_request * /*request*/, int32_t slot,
                            uint32_t /*kernel_id*/) {
    // Slots 0 to 7 are accepted so that callers get the usual argument check, but the id is
    // dropped.
    return slot < 0 || slot > 7 ? OVERLAY_ERR_INVALID_ARG : OVERLAY_OK;
}

int o_encode_get_overlay_id(const overlay_encode_request * /*request*/, int32_t /*slot*/) {
    return -1;
}

// Reports success because there is nothing to do, so callers need no special case.
int o_force_refresh_overlays(int /*fd*/) {
    return OVERLAY_OK;
}

// ---- palette -----------------------------------------------------------------

int o_set_overlay_palette(int /*fd*/, const overlay_palette_entry *entries, uint32_t count) {
    // An empty palette may come without an array; a null array that promises entries is an error.
    if (entries == nullptr) {
        return count == 0 ? OVERLAY_OK : OVERLAY_ERR_GENERAL;
    }
    // One failed entry does not stop the rest: the loop goes on and the error is reported at the
    // end, when other colours may already be set.
    int result = OVERLAY_OK;
    for (uint32_t i = 0; i < count; ++i) {
        const overlay_palette_entry &entry = entries[i];
        // Indexes run from 0 to 15. Others are passed over and do not count as a failure.
        if (entry.index > 15) {
            continue;
        }
        // Packs the four components with the first on top: 0xff, 0x10, 0x20, 0x30 become
        // 0xff102030. The casts come before the shifts so that a first component of 128 or more
        // does not reach the sign bit of an int.
        const uint32_t argb = static_cast<uint32_t>(entry.color[0]) << 24 |
                              static_cast<uint32_t>(entry.color[1]) << 16 |
                              static_cast<uint32_t>(entry.color[2]) << 8 | entry.color[3];
        // One palette serves the whole driver: it is written through channel 0.
        if (palette_set_color_argb(oc_get_fd(0), argb, static_cast<uint8_t>(entry.index),
                                   entry.bank) < 0) {
            result = OVERLAY_ERR_GENERAL;
        }
    }
    return result;
}

}  // extern "C"
