// Creation, locking and reset of the shared driver state.
#include "state.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "korrinovl.h"
#include "pool.hpp"

namespace camsim {
namespace {

// The colours a driver shows after a reset, ARGB.
constexpr uint32_t kDefaultPalette[CAMSIM_PALETTE_SIZE] = {
    0xffffffff, 0xff000000, 0xffff0000, 0xff494949, 0x49000000, 0x00000000, 0xb6b6b6b6, 0x6d6d6d6d,
    0x24242424, 0xb6000000, 0xb6b60000, 0x49490000, 0xffb6b6b6, 0xffffb6b6, 0xffff4949, 0xff000000};

// Serialises only the threads of this process while the state is being mapped; State::lock cannot
// do that, as it lies inside the mapping.
pthread_mutex_t g_map_lock = PTHREAD_MUTEX_INITIALIZER;
State *g_state = nullptr;  // written once under g_map_lock

// Pauses one millisecond, so the 5000 tries of each wait in map_state last about five seconds. A
// signal may cut a pause short, which merely brings the next check forward.
void short_sleep() {
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
}

// Process-shared because the mutex lies in memory that several processes map; robust so that a
// holder's death gives the next locker EOWNERDEAD instead of blocking it forever.
bool init_lock(pthread_mutex_t *lock) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        return false;
    }
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutex_init(lock, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

// O_EXCL makes one process the creator; the others open the existing object and wait twice, first
// for its full size and then for the magic number. Returns null on failure.
State *map_state() {
    bool creator = true;
    int fd = shm_open(kStateName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno != EEXIST) {
            return nullptr;
        }
        creator = false;
        fd = shm_open(kStateName, O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            return nullptr;
        }
    }
    const size_t size = sizeof(State);
    if (creator) {
        // Other users of the machine share the driver, whatever our umask.
        (void)fchmod(fd, 0666);
        // On failure the name is removed, so that a later attempt can create the object afresh
        // rather than wait for a size that never comes.
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            close(fd);
            shm_unlink(kStateName);
            return nullptr;
        }
    } else {
        // The creator sizes the object right after creating it.
        struct stat info {};
        // Touching a mapping beyond the end of its object raises SIGBUS, so nothing is mapped
        // until the object is long enough. A failed first fstat leaves st_size at 0 and ends in
        // the null return below.
        for (int tries = 0; tries < 5000; ++tries) {
            if (fstat(fd, &info) != 0 || static_cast<size_t>(info.st_size) >= size) {
                break;
            }
            short_sleep();
        }
        if (static_cast<size_t>(info.st_size) < size) {
            close(fd);
            return nullptr;
        }
    }
    void *address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (address == MAP_FAILED) {
        return nullptr;
    }
    auto *s = static_cast<State *>(address);
    if (creator) {
        if (!init_lock(&s->lock)) {
            munmap(address, size);
            shm_unlink(kStateName);
            return nullptr;
        }
        // The lock need not be held for this reset: other processes stay out until the magic is
        // stored. The new object reads as zeros, so no overlay is live yet.
        s->size = static_cast<uint32_t>(size);
        s->next_generation = 1;
        reset_locked(*s);
        __atomic_store_n(&s->magic, kStateMagic, __ATOMIC_RELEASE);
        return s;
    }
    for (int tries = 0; tries < 5000; ++tries) {
        if (__atomic_load_n(&s->magic, __ATOMIC_ACQUIRE) == kStateMagic) {
            break;
        }
        short_sleep();
    }
    // The wait above accepts a larger object too; this equality refuses one made with a different
    // sizeof(State).
    if (__atomic_load_n(&s->magic, __ATOMIC_ACQUIRE) != kStateMagic || s->size != size) {
        munmap(address, size);
        return nullptr;
    }
    return s;
}

}  // namespace

// Once mapped, the state is returned without locking. A failed attempt leaves g_state null, so the
// next call tries again. errno is the same after the call as before it.
State *state() {
    State *s = __atomic_load_n(&g_state, __ATOMIC_ACQUIRE);
    if (s != nullptr) {
        return s;
    }
    const int saved = errno;
    pthread_mutex_lock(&g_map_lock);
    s = g_state;
    if (s == nullptr) {
        s = map_state();
        __atomic_store_n(&g_state, s, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&g_map_lock);
    errno = saved;
    return s;
}

// On failure state_ stays null, so callers must test the object before dereferencing it.
Locked::Locked() {
    State *s = state();
    if (s == nullptr) {
        return;
    }
    int result = pthread_mutex_lock(&s->lock);
    if (result == EOWNERDEAD) {
        // A process died inside the driver: its request is settled before
        // anyone sees the state.
        result = pthread_mutex_consistent(&s->lock);
        // Unlocking without this call would leave the mutex permanently unusable. The journal is
        // settled while the lock is still held.
        if (result == 0) {
            settle_journal(*s);
        }
    }
    if (result == 0) {
        state_ = s;
    }
}

Locked::~Locked() {
    if (state_ != nullptr) {
        pthread_mutex_unlock(&state_->lock);
    }
}

void buffer_object_name(char *out, size_t size, uint32_t generation, uint32_t buffer,
                        uint32_t sub) {
    // Generation 7, buffer 1, sub-buffer 0 gives "/camsim_buf_7_1_0". The longest name takes 45
    // bytes with its terminator, which fits BufferRef::name.
    std::snprintf(out, size, "/camsim_buf_%u_%u_%u", generation, buffer, sub);
}

// Bytes 2 to 4 take the low 24 bits of the converted colour, byte 5 stays zero, and four 16-bit
// values follow: two alphas, then 255 minus each. An alpha of 73 is thus paired with 182.
void default_palette_entry(uint32_t bank, uint32_t index, uint8_t out[14]) {
    const uint32_t argb = kDefaultPalette[index % CAMSIM_PALETTE_SIZE];
    const uint64_t converted = korrinovl_palette_from_rgba(
        static_cast<uint8_t>(argb >> 24), static_cast<uint8_t>(argb >> 16),
        static_cast<uint8_t>(argb >> 8), static_cast<uint8_t>(argb));
    std::memset(out, 0, 14);
    out[0] = static_cast<uint8_t>(index);
    out[1] = static_cast<uint8_t>(bank);
    out[2] = static_cast<uint8_t>(converted);
    out[3] = static_cast<uint8_t>(converted >> 8);
    out[4] = static_cast<uint8_t>(converted >> 16);
    const uint16_t alpha1 = static_cast<uint16_t>(converted >> 32);
    const uint16_t alpha2 = static_cast<uint16_t>(converted >> 48);
    const uint16_t rest1 = static_cast<uint16_t>(255 - alpha1);
    const uint16_t rest2 = static_cast<uint16_t>(255 - alpha2);
    std::memcpy(out + 6, &alpha1, 2);
    std::memcpy(out + 8, &alpha2, 2);
    std::memcpy(out + 10, &rest1, 2);
    std::memcpy(out + 12, &rest2, 2);
}

// Only the colour bytes and the first alpha count; the index, bank, second alpha and complements
// are ignored.
uint32_t palette_entry_argb(const uint8_t entry[14]) {
    uint16_t alpha = 0;
    std::memcpy(&alpha, entry + 6, 2);
    return korrinovl_palette_to_argb(entry[2], entry[3], entry[4], alpha);
}

// An id that is 0, out of range or not live is ignored, so repeating a destruction does no harm.
// The entry is cleared last: live stays set until then, which lets settle_journal resume an
// interrupted destruction.
void destroy_overlay_locked(State &s, uint32_t id) {
    if (id == 0 || id >= CAMSIM_MAX_OVERLAYS || !s.overlays[id].live) {
        return;
    }
    Overlay &o = s.overlays[id];
    for (uint32_t b = 0; b < o.info.buffer_count && b < CAMSIM_MAX_BUFFERS; ++b) {
        for (uint32_t sub = 0; sub < o.info.subbuffers && sub < CAMSIM_MAX_SUBBUFFERS; ++sub) {
            release_object(s, o, b, sub);
        }
    }
    for (VisibleMap &map : s.maps) {
        if (!map.in_use) {
            continue;
        }
        // Compacts the list in place, keeping its order: removing 5 from 3, 5, 7 leaves 3, 7 and a
        // count of 2.
        uint32_t kept = 0;
        for (uint32_t i = 0; i < map.count && i < kMaxIds; ++i) {
            if (map.ids[i] != id) {
                map.ids[kept++] = map.ids[i];
            }
        }
        map.count = kept;
    }
    std::memset(&o, 0, sizeof o);
}

void settle_journal(State &s) {
    Journal &j = s.journal;
    if (j.code == 0) {
        return;
    }
    const uint32_t id = j.overlay;
    if (j.replying != 0) {
        // Done: the caller's memory may hold the reply already.
    } else if (j.code == CAMSIM_REQ_DESTROY) {
        destroy_overlay_locked(s, id);  // what was released already is skipped
    } else if (j.code == CAMSIM_REQ_CREATE) {
        if (id != 0 && id < CAMSIM_MAX_OVERLAYS) {
            if (s.overlays[id].live) {
                destroy_overlay_locked(s, id);
            }
            // Also clears an entry that was only partly filled in, before live was set.
            std::memset(&s.overlays[id], 0, sizeof s.overlays[id]);
        }
    } else {
        if (id != 0 && id < CAMSIM_MAX_OVERLAYS) {
            s.overlays[id] = j.overlay_before;
        }
        if (j.map >= 0 && static_cast<uint32_t>(j.map) < kMaxMaps) {
            s.maps[j.map] = j.map_before;
        }
        // Bank 0, index 0 is a valid entry, so zeroed fields cannot mean "none"; the request code
        // tells whether palette_before holds anything.
        if (j.code == CAMSIM_REQ_SET_PALETTE && j.palette_bank < CAMSIM_PALETTE_BANKS &&
            j.palette_index < CAMSIM_PALETTE_SIZE) {
            std::memcpy(s.palette[j.palette_bank][j.palette_index], j.palette_before,
                        sizeof j.palette_before);
        }
    }
    // Its caller never got a reply: the log does not show it either.
    if (j.code != CAMSIM_REQ_DESTROY && j.replying == 0) {
        s.log_total = j.log_total;
    }
    // Cleared after the repairs, so that if this process dies during them, the next locker finds
    // the journal and repeats them.
    std::memset(&j, 0, sizeof j);
    ++s.settled;
}

// Overlays go before the pool is reset, because destroying them can put their objects into it.
// next_generation is left alone, so new buffer names do not repeat earlier ones.
void reset_locked(State &s) {
    for (uint32_t id = 1; id < CAMSIM_MAX_OVERLAYS; ++id) {
        destroy_overlay_locked(s, id);
    }
    reset_pool(s);
    std::memset(s.maps, 0, sizeof s.maps);
    std::memset(s.fail, 0, sizeof s.fail);
    std::memset(s.bad, 0, sizeof s.bad);
    for (uint32_t node = 0; node < CAMSIM_NODES; ++node) {
        s.node_present[node] = 1;
        s.area[node] = AreaConfig{0, 1920, 1080};
    }
    s.gpu_present = 0;
    s.subbuffers = 1;
    for (uint32_t bank = 0; bank < CAMSIM_PALETTE_BANKS; ++bank) {
        for (uint32_t index = 0; index < CAMSIM_PALETTE_SIZE; ++index) {
            default_palette_entry(bank, index, s.palette[bank][index]);
        }
    }
    s.log_total = 0;
    // Nothing journalled before the reset may later be undone on top of the new state.
    std::memset(&s.journal, 0, sizeof s.journal);
    s.settled = 0;
}

}  // namespace camsim
