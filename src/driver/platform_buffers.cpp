// Platform level: overlay buffers, fetched from the driver and given back,
// in the public style (handles and exported descriptors) and the internal
// one (mapped here).  Replies are untrusted: counts and kernel ids are
// bounded before they index the per-process tables.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/log.hpp"
#include "common/mapping.hpp"
#include "common/mutex.hpp"
#include "common/unique_fd.hpp"
#include "driver/exported_buffers.hpp"
#include "driver/overlay_state.hpp"
#include "driver/payloads.hpp"
#include "driver/request.hpp"
#include "zanthe.h"

namespace zanthe::driver {
namespace {

bool kernel_id_in_tables(uint32_t kernel_id) {
    if (kernel_id < MAX_KERNEL_IDS) {
        return true;
    }
    ZLOG_ERR("Invalid kernel id %u\n", kernel_id);
    return false;
}

// Maps one sub-buffer: from its exported descriptor, or from the device.
Mapping map_subbuffer(int fd, const SubbufferRecord &record, bool exported) {
    void *address = exported ? mmap(nullptr, record.size, PROT_READ | PROT_WRITE, MAP_SHARED,
                                    record.exported_fd, 0)
                             : mmap(nullptr, record.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                                    static_cast<off_t>(record.offset));
    return Mapping(address, record.size);
}

// Secondary buffers show what the main buffer holds: each gets its bytes
// before the set is submitted.
int copy_main_into_secondaries(int fd, const SubbufferInfo &info, bool exported) {
    const SubbufferRecord &main_record = info.records[0];
    Mapping main_buffer = map_subbuffer(fd, main_record, exported);
    if (!main_buffer.valid()) {
        ZLOG_ERR("mmap Failed on main_buff in submit_overlay_buffer\n");
        return OVERLAY_ERR_GENERAL;
    }
    for (int32_t i = 1; i < info.count; ++i) {
        const SubbufferRecord &record = info.records[i];
        if (record.size != main_record.size) {
            ZLOG_ERR("Master and Slave sizes are not equal %d %d\n",
                     static_cast<int>(main_record.size), static_cast<int>(record.size));
            return OVERLAY_ERR_GENERAL;
        }
        Mapping secondary = map_subbuffer(fd, record, exported);
        if (!secondary.valid()) {
            ZLOG_ERR("mmap Failed on secondary_buff in submit_overlay_buffer\n");
            return OVERLAY_ERR_GENERAL;
        }
        std::memcpy(secondary.get(), main_buffer.get(), main_record.size);
    }
    return OVERLAY_OK;
}

// Whether `info` holds the sub-buffers of a get that fetched `handle`.
bool fetched(const SubbufferInfo &info, uint32_t handle) {
    return info.count > 0 && info.count <= static_cast<int32_t>(MAX_SUBBUFFERS) &&
           info.records[0].offset == handle;
}

// What a submission of `handle` sends: the sub-buffers of the overlay's last
// get, when that get fetched `handle`, and the overlay's size.  Read under
// the lock and used without it, so the copy into secondary buffers holds
// no lock.
bool take_outstanding(uint32_t kernel_id, uint32_t handle, SubbufferInfo &info,
                      OverlayCreateInfo &created) EXCLUDES(overlay_tables_lock) {
    const zanthe::MutexLock tables(overlay_tables_lock);
    if (!fetched(subbuffer_info[kernel_id], handle)) {
        return false;
    }
    info = subbuffer_info[kernel_id];
    created = overlay_create_info[kernel_id];
    return true;
}

// Forgets the sub-buffers of `handle` before it goes to the driver: the next
// submission needs a get of its own.  A get that another thread made of the
// overlay in the meantime stays.
void forget_outstanding(uint32_t kernel_id, uint32_t handle) EXCLUDES(overlay_tables_lock) {
    const zanthe::MutexLock tables(overlay_tables_lock);
    if (fetched(subbuffer_info[kernel_id], handle)) {
        subbuffer_info[kernel_id] = SubbufferInfo{};
    }
}

void remember_mapping(uint32_t kernel_id, InternalMapping mapping) EXCLUDES(overlay_tables_lock) {
    const zanthe::MutexLock tables(overlay_tables_lock);
    internal_mappings[kernel_id] = mapping;
}

// The length the internal get mapped at `address`, forgotten now; `fallback`
// for an address this process did not map that way.
size_t forget_mapping(uint32_t kernel_id, void *address, size_t fallback)
    EXCLUDES(overlay_tables_lock) {
    if (kernel_id >= MAX_KERNEL_IDS) {
        return fallback;
    }
    const zanthe::MutexLock tables(overlay_tables_lock);
    InternalMapping &mapping = internal_mappings[kernel_id];
    if (mapping.address != address) {
        return fallback;
    }
    return std::exchange(mapping, InternalMapping{}).length;
}

}  // namespace
}  // namespace zanthe::driver

using namespace zanthe::driver;

extern "C" {

int get_overlay_buffer(int fd, uint32_t kernel_id, uint32_t mode, uint8_t export_fds,
                       uint64_t *timestamp, overlay_buffer_result *result) {
    if (!kernel_id_in_tables(kernel_id)) {
        return OVERLAY_ERR_GENERAL;
    }
    const bool exporting = (export_fds & 1) != 0;
    GetBufferPayload reply{};
    reply.kernel_id = kernel_id;
    reply.mode = mode;
    reply.export_fds = exporting ? 1 : 0;
    const RequestResult got = request<REQ_GET_BUFFER>(fd, reply);
    if (got.no_free_buffer()) {
        return OVERLAY_ERR_BUSY;
    }
    if (got.failed()) {
        ZLOG_ERR("Internal error when getting overlay buffer: %s\n", strerror(got.error));
        return OVERLAY_ERR_GENERAL;
    }
    const uint32_t count = reply.subbuffer_count;
    if (count == 0 || count > MAX_SUBBUFFERS) {
        ZLOG_ERR("Driver reported %u sub-buffers for overlay %u, expected 1 to %u\n", count,
                 kernel_id, MAX_SUBBUFFERS);
        return OVERLAY_ERR_GENERAL;
    }
    const zanthe::MutexLock tables(overlay_tables_lock);
    ExportedBuffers &exported = exported_buffers(kernel_id);
    const bool new_export = exporting && !exported.known(reply.subbuffers[0].offset);
    if (new_export && exported.full()) {
        ZLOG_ERR("Too many exported buffers for overlay %u, at most %u\n", kernel_id,
                 MAX_EXPORTED_BUFFERS);
        // Nobody gets these descriptors: their owner closes them.
        const ReplyDescriptors unwanted(reply, count);
        return OVERLAY_ERR_GENERAL;
    }

    SubbufferInfo &info = subbuffer_info[kernel_id];
    info = SubbufferInfo{};
    info.count = static_cast<int32_t>(count);
    std::copy(reply.subbuffers, reply.subbuffers + count, info.records);
    if (timestamp != nullptr) {
        std::memcpy(timestamp, reply.timestamp, sizeof reply.timestamp);
    }
    if (result != nullptr) {
        result->offset = reply.subbuffers[0].offset;
        result->size = reply.subbuffers[0].size;
        result->fd = exporting ? reply.subbuffers[0].exported_fd : zanthe::NO_FD;
    }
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
    if ((export_fds & 1) != 0) {
        if (fd_out == nullptr) {
            return OVERLAY_ERR_GENERAL;
        }
        *fd_out = buffer.fd;
    }
    return static_cast<int>(buffer.offset);
}

}  // namespace

int o_get_overlay_buffer_timestamp(int fd, uint32_t kernel_id, uint8_t export_fds, int32_t *fd_out,
                                   uint64_t *timestamp) {
    return buffer_handle(fd, kernel_id, 3, export_fds, fd_out, timestamp);
}

int o_get_overlay_buffer(int fd, uint32_t kernel_id, uint8_t export_fds, int32_t *fd_out) {
    return buffer_handle(fd, kernel_id, 0, export_fds, fd_out, nullptr);
}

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
    remember_mapping(kernel_id, InternalMapping{address, buffer.size});
    if (offset_out != nullptr) {
        *offset_out = static_cast<uint32_t>(buffer.offset);
    }
    return address;
}

int submit_overlay_buffer(int fd, uint32_t kernel_id, uint32_t handle, uint8_t flag,
                          uint8_t export_fds, const uint64_t *timestamp) {
    if (!kernel_id_in_tables(kernel_id)) {
        return OVERLAY_ERR_GENERAL;
    }
    SubbufferInfo info{};
    OverlayCreateInfo created{};
    if (!take_outstanding(kernel_id, handle, info, created)) {
        ZLOG_ERR("Failed to find subbuffer info for overlay %d\n", static_cast<int>(kernel_id));
        return OVERLAY_ERR_GENERAL;
    }
    SubmitPayload payload{};
    payload.kernel_id = kernel_id;
    payload.flag = flag;
    payload.entry_count = static_cast<uint32_t>(info.count);
    for (int32_t i = 0; i < info.count; ++i) {
        payload.entries[i].index = info.records[i].index;
        payload.entries[i].offset = info.records[i].offset;
        payload.entries[i].width = static_cast<uint16_t>(created.width);
        payload.entries[i].height = static_cast<uint16_t>(created.height);
    }
    if (timestamp != nullptr) {
        std::memcpy(payload.timestamp, timestamp, sizeof payload.timestamp);
    }
    // A copy that fails leaves the sub-buffers outstanding.
    if (info.count > 1 && copy_main_into_secondaries(fd, info, (export_fds & 1) != 0) != 0) {
        return OVERLAY_ERR_GENERAL;
    }
    forget_outstanding(kernel_id, handle);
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
    const uint32_t kernel_id = static_cast<uint32_t>(entry->kernel_id);
    if (address != nullptr && address != MAP_FAILED) {
        // Unmap what the internal get mapped; the entry's size is only the
        // fallback for an address this process did not map that way.
        munmap(address, forget_mapping(kernel_id, address, entry->desc.buffer_size));
    }
    return submit_overlay_buffer(fd, kernel_id, handle, entry->desc.submit_flag != 0 ? 1 : 0, 0,
                                 nullptr);
}

}  // extern "C"
