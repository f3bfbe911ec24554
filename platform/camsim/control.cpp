// The control interface for tests and tools (camsim.h).
#include <errno.h>

#include <cstring>

#pragma GCC visibility push(default)
#include "camsim.h"
#pragma GCC visibility pop

#include "mappings.hpp"
#include "object_view.hpp"
#include "pool.hpp"
#include "state.hpp"

using camsim::Locked;

namespace {

// Lets tests and tools set up the simulated device, arrange faults and inspect what the driver
// did. Functions that touch the shared state check their arguments first, then take Locked for the
// rest of their scope, so the values one call returns belong together. Failures go through fail as
// -1 with errno set, EIO meaning that the state could not be locked. The functions returning a
// plain uint32_t count have no error value, so 0 from those that lock can also mean that locking
// failed.
int fail(int error) {
    errno = error;
    return -1;
}

// Lock held by the caller.
int configure_fault(camsim::Fault (&table)[camsim::kMaxFaults], uint32_t code, uint32_t count,
                    int32_t value) {
    camsim::Fault *slot = nullptr;
    for (camsim::Fault &f : table) {
        if (f.remaining > 0 && f.code == code) {
            slot = &f;
            break;
        }
    }
    // Runs only after the whole table was searched for the code. If slot 0 is free and slot 1
    // holds the code, a single pass would take slot 0 and leave two entries for it.
    for (camsim::Fault &f : table) {
        if (slot == nullptr && f.remaining == 0) {
            slot = &f;
        }
    }
    if (slot == nullptr) {
        return fail(ENOSPC);
    }
    *slot = count == 0 ? camsim::Fault{} : camsim::Fault{code, count, value};
    return 0;
}

}  // namespace

extern "C" {

int camsim_reset(void) {
    Locked s;
    if (!s) {
        return fail(EIO);
    }
    camsim::reset_locked(*s);
    return 0;
}

int camsim_set_node_present(uint32_t node, int present) {
    if (node >= CAMSIM_NODES) {
        return fail(EINVAL);
    }
    Locked s;
    if (!s) {
        return fail(EIO);
    }
    // Stored atomically although the lock is held, so the flag can also be loaded without taking
    // the lock. Any nonzero argument is stored as 1.
    __atomic_store_n(&s->node_present[node], present != 0 ? 1 : 0, __ATOMIC_RELEASE);
    return 0;
}

int camsim_set_gpu_present(int present) {
    Locked s;
    if (!s) {
        return fail(EIO);
    }
    __atomic_store_n(&s->gpu_present, present != 0 ? 1u : 0u, __ATOMIC_RELEASE);
    return 0;
}

int camsim_set_subbuffers(uint32_t count) {
    if (count < 1 || count > CAMSIM_MAX_SUBBUFFERS) {
        return fail(EINVAL);
    }
    Locked s;
    if (!s) {
        return fail(EIO);
    }
    // camsim_overlay_read checks against the count recorded in each overlay, not against this
    // setting.
    s->subbuffers = count;
    return 0;
}

int camsim_set_area_config(uint32_t node, uint32_t orientation, uint32_t width, uint32_t height) {
    if (node >= CAMSIM_NODES) {
        return fail(EINVAL);
    }
    Locked s;
    if (!s) {
        return fail(EIO);
    }
    s->area[node] = camsim::AreaConfig{orientation, width, height};
    return 0;
}

int camsim_fail_next(uint32_t code, uint32_t count, int error) {
    Locked s;
    if (!s) {
        return fail(EIO);
    }
    // Failures and bad replies use separate tables, so one code can have both pending at once.
    return configure_fault(s->fail, code, count, error);
}

int camsim_bad_reply_next(uint32_t code, uint32_t count, camsim_bad_reply fault) {
    Locked s;
    if (!s) {
        return fail(EIO);
    }
    return configure_fault(s->bad, code, count, static_cast<int32_t>(fault));
}

uint32_t camsim_log_count(void) {
    Locked s;
    return s ? s->log_total : 0;
}

int camsim_log_get(uint32_t sequence, camsim_request_record *out) {
    if (out == nullptr) {
        return fail(EINVAL);
    }
    Locked s;
    if (!s) {
        return fail(EIO);
    }
    // The log is a ring, and log_total keeps counting past its capacity. With log_total =
    // kLogCapacity + 5, sequences 0 to 4 have been overwritten and 5 is the oldest that can be
    // read. The first test also keeps the subtraction from wrapping.
    if (sequence >= s->log_total || s->log_total - sequence > camsim::kLogCapacity) {
        return fail(ENOENT);
    }
    *out = s->log[sequence % camsim::kLogCapacity];
    return 0;
}

uint32_t camsim_log_count_code(uint32_t code) {
    Locked s;
    if (!s) {
        return 0;
    }
    // Counts only records still in the ring, so the result can be lower than the number of
    // requests made. Until the ring is full, only the first log_total slots hold records.
    const uint32_t kept = s->log_total < camsim::kLogCapacity ? s->log_total : camsim::kLogCapacity;
    uint32_t count = 0;
    for (uint32_t i = 0; i < kept; ++i) {
        count += s->log[i].code == code ? 1 : 0;
    }
    return count;
}

void camsim_log_clear(void) {
    Locked s;
    if (s) {
        // The old records stay in place but cannot be reached, since the readers are bounded by
        // log_total. Sequence numbers start again at 0.
        s->log_total = 0;
    }
}

uint32_t camsim_overlay_count(void) {
    Locked s;
    uint32_t count = 0;
    if (s) {
        for (const camsim::Overlay &o : s->overlays) {
            count += o.live ? 1 : 0;
        }
    }
    return count;
}

uint32_t camsim_settled_requests(void) {
    Locked s;
    return s ? s->settled : 0;
}

int camsim_overlay_get(uint32_t kernel_id, camsim_overlay_info *out) {
    if (out == nullptr || kernel_id == 0 || kernel_id >= CAMSIM_MAX_OVERLAYS) {
        return fail(EINVAL);
    }
    Locked s;
    if (!s) {
        return fail(EIO);
    }
    if (!s->overlays[kernel_id].live) {
        return fail(ENOENT);
    }
    *out = s->overlays[kernel_id].info;
    return 0;
}

// Copies at most size bytes of one sub-buffer and returns how many were copied. A negative buffer
// selects the displayed one; if none is displayed, the call fails with EINVAL.
int camsim_overlay_read(uint32_t kernel_id, int32_t buffer, uint32_t sub, void *dest,
                        uint32_t size) {
    if (dest == nullptr || kernel_id == 0 || kernel_id >= CAMSIM_MAX_OVERLAYS) {
        return fail(EINVAL);
    }
    // Read with the lock held: the object cannot go to the pool (or to
    // another overlay) meanwhile.
    Locked s;
    if (!s) {
        return fail(EIO);
    }
    const camsim::Overlay &o = s->overlays[kernel_id];
    if (!o.live) {
        return fail(ENOENT);
    }
    const int32_t chosen = buffer >= 0 ? buffer : o.info.displayed_buffer;
    if (chosen < 0 || static_cast<uint32_t>(chosen) >= o.info.buffer_count ||
        sub >= o.info.subbuffers) {
        return fail(EINVAL);
    }
    const auto index = static_cast<uint32_t>(chosen);
    // Must come before the view is read, so that the copy sees the object as this call leaves it.
    if (!camsim::clear_if_reused(*s, o, index, sub)) {
        return fail(ENOMEM);
    }
    char name[64];
    camsim::buffer_object_name(name, sizeof name, o.generation, index, sub);
    const uint32_t length = size < o.info.buffer_size ? size : o.info.buffer_size;
    if (length == 0) {
        return 0;
    }
    const camsim::ObjectView view(name, length);
    if (view.bytes() == nullptr) {
        return -1;
    }
    std::memcpy(dest, view.bytes(), length);
    return static_cast<int>(length);
}

// Returns the map's full count even if capacity is smaller or ids is null. A result of 0 means
// either an empty map or no map for the stream.
int camsim_visible_map_get(uint32_t stream, uint32_t *ids, uint32_t capacity) {
    Locked s;
    if (!s) {
        return fail(EIO);
    }
    for (const camsim::VisibleMap &map : s->maps) {
        if (map.in_use && map.stream == stream) {
            for (uint32_t i = 0; i < map.count && i < capacity && ids != nullptr; ++i) {
                ids[i] = map.ids[i];
            }
            return static_cast<int>(map.count);
        }
    }
    return 0;
}

int camsim_visible_map_streams(uint32_t *streams, uint32_t capacity) {
    Locked s;
    if (!s) {
        return fail(EIO);
    }
    uint32_t count = 0;
    for (const camsim::VisibleMap &map : s->maps) {
        if (map.in_use) {
            // Streams beyond the capacity are still counted, so the result tells how large the
            // array has to be.
            if (streams != nullptr && count < capacity) {
                streams[count] = map.stream;
            }
            ++count;
        }
    }
    return static_cast<int>(count);
}

int camsim_pool_get(camsim_pool_usage *out) {
    if (out == nullptr) {
        return fail(EINVAL);
    }
    Locked s;
    if (!s) {
        return fail(EIO);
    }
    out->objects = s->pool_objects;
    out->max_objects = s->pool_max_objects;
    out->bytes = s->pool_bytes;
    out->max_bytes = s->pool_max_bytes;
    out->reused = s->pool_reused;
    out->created = s->pool_created;
    return 0;
}

int camsim_set_pool_limits(uint32_t objects, uint64_t bytes) {
    // The object limit may not exceed the pool's fixed capacity; the byte limit is passed on
    // without a check here.
    if (objects > camsim::kPoolCapacity) {
        return fail(EINVAL);
    }
    Locked s;
    if (!s) {
        return fail(EIO);
    }
    camsim::set_pool_limits(*s, objects, bytes);
    return 0;
}

uint32_t camsim_kept_mappings(void) {
    return camsim::kept_mappings();
}

int camsim_palette_get(uint32_t bank, uint32_t index, uint8_t raw[14], uint32_t *argb) {
    if (bank >= CAMSIM_PALETTE_BANKS || index >= CAMSIM_PALETTE_SIZE) {
        return fail(EINVAL);
    }
    Locked s;
    if (!s) {
        return fail(EIO);
    }
    // Either output may be null. The array size in the parameter is not enforced by the language,
    // so raw must have room for all 14 bytes.
    if (raw != nullptr) {
        std::memcpy(raw, s->palette[bank][index], 14);
    }
    if (argb != nullptr) {
        *argb = camsim::palette_entry_argb(s->palette[bank][index]);
    }
    return 0;
}

}  // extern "C"
