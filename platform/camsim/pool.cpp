// The buffer pool (see pool.hpp).  A pooled object is renamed out of the
// overlay's names, so a name always means one overlay's buffer: whoever
// opens the name of a destroyed overlay finds nothing, as before.
#include "pool.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "mappings.hpp"

namespace camsim {
namespace {

// Where shm_open keeps its objects: renaming needs the paths.
constexpr const char *kShmDirectory = "/dev/shm";

void pool_object_name(char *out, size_t size, uint64_t serial) {
    std::snprintf(out, size, "/camsim_pool_%llu", static_cast<unsigned long long>(serial));
}

bool rename_object(const char *from, const char *to) {
    char from_path[96];
    char to_path[96];
    std::snprintf(from_path, sizeof from_path, "%s%s", kShmDirectory, from);
    std::snprintf(to_path, sizeof to_path, "%s%s", kShmDirectory, to);
    return rename(from_path, to_path) == 0;
}

uint32_t free_index(State &s) {
    for (uint32_t k = 0; k < kMaxObjects; ++k) {
        const uint32_t i = (s.free_hint + k) % kMaxObjects;
        if (s.objects[i].serial == 0) {
            s.free_hint = (i + 1) % kMaxObjects;
            return i;
        }
    }
    return kMaxObjects;
}

// Takes pooled object `index` out of the pool's list and counts.
void leave_pool(State &s, uint32_t index) {
    for (uint16_t &place : s.pooled) {
        if (place == index + 1) {
            place = 0;
            break;
        }
    }
    BufferObject &object = s.objects[index];
    --s.pool_objects;
    s.pool_bytes -= object.bytes;
    object.pooled = 0;
    object.pooled_at = 0;
}

void forget(State &s, uint32_t index) {
    BufferObject &object = s.objects[index];
    if (object.pooled) {
        leave_pool(s, index);
    }
    std::memset(&object, 0, sizeof object);
}

// What reusing a pooled object costs beyond handing it out: nothing for
// one cleared and not written to since, a clearing for one written to, the
// faulting in of every page for one whose pages were never touched.
int reuse_cost(const BufferObject &object) {
    if (!object.touched) {
        return 2;
    }
    return object.written ? 1 : 0;
}

// The pooled object that fits `bytes` best: the same size, else the
// smallest larger one up to twice the size (a small buffer must not use up
// a large one); of equals the cheapest to reuse, then the one pooled last
// (most likely still in this process's mappings).  kMaxObjects when none
// fits.
uint32_t best_fit(const State &s, uint64_t bytes) {
    uint32_t chosen = kMaxObjects;
    for (const uint16_t place : s.pooled) {
        if (place == 0) {
            continue;
        }
        const uint32_t i = place - 1u;
        const BufferObject &candidate = s.objects[i];
        if (candidate.bytes < bytes || candidate.bytes / 2 > bytes) {
            continue;
        }
        if (chosen == kMaxObjects) {
            chosen = i;
            continue;
        }
        const BufferObject &best = s.objects[chosen];
        if (candidate.bytes != best.bytes) {
            chosen = candidate.bytes < best.bytes ? i : chosen;
        } else if (reuse_cost(candidate) != reuse_cost(best)) {
            chosen = reuse_cost(candidate) < reuse_cost(best) ? i : chosen;
        } else if (candidate.pooled_at > best.pooled_at) {
            chosen = i;
        }
    }
    return chosen;
}

bool evict_oldest(State &s) {
    uint32_t oldest = kMaxObjects;
    for (const uint16_t place : s.pooled) {
        if (place != 0 && (oldest == kMaxObjects ||
                           s.objects[place - 1u].pooled_at < s.objects[oldest].pooled_at)) {
            oldest = place - 1u;
        }
    }
    if (oldest == kMaxObjects) {
        return false;
    }
    char name[64];
    pool_object_name(name, sizeof name, s.objects[oldest].serial);
    shm_unlink(name);
    forget(s, oldest);
    return true;
}

void keep_within_limits(State &s) {
    while ((s.pool_objects > s.pool_max_objects || s.pool_bytes > s.pool_max_bytes) &&
           evict_oldest(s)) {
    }
}

// A pooled object renamed to `name` and cut to `bytes`; false when it
// cannot be (it is dropped then).
bool reuse(State &s, uint32_t index, const char *name, uint64_t bytes) {
    BufferObject &object = s.objects[index];
    char pooled[64];
    pool_object_name(pooled, sizeof pooled, object.serial);
    if (!rename_object(pooled, name)) {
        shm_unlink(pooled);
        forget(s, index);
        return false;
    }
    leave_pool(s, index);
    if (object.bytes != bytes) {
        const int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
        const bool cut = fd >= 0 && ftruncate(fd, static_cast<off_t>(bytes)) == 0;
        if (fd >= 0) {
            close(fd);
        }
        if (!cut) {
            shm_unlink(name);
            forget(s, index);
            return false;
        }
        object.bytes = bytes;
    }
    object.needs_zero = object.written;
    ++s.pool_reused;
    return true;
}

bool make_fresh(State &s, uint32_t index, const char *name, uint64_t bytes) {
    const int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    (void)fchmod(fd, 0666);
    const bool sized = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    close(fd);
    if (!sized) {
        shm_unlink(name);
        return false;
    }
    BufferObject &object = s.objects[index];
    std::memset(&object, 0, sizeof object);
    object.serial = ++s.next_serial;
    object.bytes = bytes;
    ++s.pool_created;
    return true;
}

}  // namespace

BufferObject *object_of(State &s, const Overlay &o, uint32_t buffer, uint32_t sub) {
    if (buffer >= CAMSIM_MAX_BUFFERS || sub >= CAMSIM_MAX_SUBBUFFERS) {
        return nullptr;
    }
    const uint32_t stored = o.object[buffer][sub];
    if (stored == 0 || stored > kMaxObjects || s.objects[stored - 1].serial == 0) {
        return nullptr;
    }
    return &s.objects[stored - 1];
}

bool acquire_object(State &s, Overlay &o, uint32_t buffer, uint32_t sub, uint64_t bytes) {
    char name[64];
    buffer_object_name(name, sizeof name, o.generation, buffer, sub);
    for (uint32_t pooled = best_fit(s, bytes); pooled != kMaxObjects; pooled = best_fit(s, bytes)) {
        if (reuse(s, pooled, name, bytes)) {
            o.object[buffer][sub] = static_cast<uint16_t>(pooled + 1);
            return true;
        }
    }
    const uint32_t index = free_index(s);
    if (index == kMaxObjects || !make_fresh(s, index, name, bytes)) {
        return false;
    }
    o.object[buffer][sub] = static_cast<uint16_t>(index + 1);
    return true;
}

void release_object(State &s, Overlay &o, uint32_t buffer, uint32_t sub) {
    char name[64];
    buffer_object_name(name, sizeof name, o.generation, buffer, sub);
    BufferObject *object = object_of(s, o, buffer, sub);
    o.object[buffer][sub] = 0;
    if (object == nullptr) {
        shm_unlink(name);  // made before its bookkeeping, or never made
        return;
    }
    const auto index = static_cast<uint32_t>(object - s.objects);
    // A mapping or descriptor that outlives the overlay must never see
    // another overlay's pixels: such an object goes as a fresh one would.
    const bool reachable = object->mappings != 0 || object->exported || object->untracked;
    char pooled[64];
    pool_object_name(pooled, sizeof pooled, object->serial);
    if (reachable || object->bytes > s.pool_max_bytes || s.pool_max_objects == 0) {
        shm_unlink(name);
        forget(s, index);
        return;
    }
    // The pool's list has a place whenever the pool is within its bound.
    if (s.pool_objects >= s.pool_max_objects) {
        (void)evict_oldest(s);
    }
    uint16_t *place = nullptr;
    for (uint16_t &candidate : s.pooled) {
        if (candidate == 0) {
            place = &candidate;
            break;
        }
    }
    if (place == nullptr || !rename_object(name, pooled)) {
        shm_unlink(name);
        forget(s, index);
        return;
    }
    *place = static_cast<uint16_t>(index + 1);
    object->pooled = 1;
    object->pooled_at = ++s.pool_clock;
    ++s.pool_objects;
    s.pool_bytes += object->bytes;
    keep_within_limits(s);
}

bool open_object(State &s, uint32_t index, const char *name, bool writing) {
    BufferObject &object = s.objects[index];
    if (object.needs_zero) {
        if (!clear_object(s, index, name)) {
            return false;
        }
        object.needs_zero = 0;
        object.written = 0;
    }
    object.touched = 1;
    if (writing) {
        object.written = 1;
    }
    return true;
}

namespace {

bool open_sub_buffer(State &s, const Overlay &o, uint32_t buffer, uint32_t sub, bool writing) {
    BufferObject *object = object_of(s, o, buffer, sub);
    if (object == nullptr) {
        return true;
    }
    // The name serves only a clearing: most hand-outs need none, and making
    // it is most of the cost of one.
    char name[64] = "";
    if (object->needs_zero) {
        buffer_object_name(name, sizeof name, o.generation, buffer, sub);
    }
    return open_object(s, static_cast<uint32_t>(object - s.objects), name, writing);
}

}  // namespace

bool clear_if_reused(State &s, const Overlay &o, uint32_t buffer, uint32_t sub) {
    return open_sub_buffer(s, o, buffer, sub, false);
}

bool hand_out(State &s, const Overlay &o, uint32_t buffer, uint32_t sub) {
    return open_sub_buffer(s, o, buffer, sub, true);
}

void reset_pool(State &s) {
    s.pool_max_objects = 0;
    s.pool_max_bytes = 0;
    keep_within_limits(s);
    s.pool_max_objects = kDefaultPoolObjects;
    s.pool_max_bytes = kDefaultPoolBytes;
    s.pool_reused = 0;
    s.pool_created = 0;
}

void set_pool_limits(State &s, uint32_t objects, uint64_t bytes) {
    s.pool_max_objects = objects < kPoolCapacity ? objects : kPoolCapacity;
    s.pool_max_bytes = bytes;
    keep_within_limits(s);
}

}  // namespace camsim
