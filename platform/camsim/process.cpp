// Per-process descriptor tables (see process.hpp).
#include "process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "camsim.h"
#include "state.hpp"

namespace camsim {
namespace {

// node + 1 for device descriptors, 0 otherwise.
std::atomic<uint8_t> g_device[kMaxTrackedFd];

// Per exported descriptor: its sub-buffer slot + 1.
std::atomic<uint32_t> g_exported_slot[kMaxTrackedFd];

// One slot for each possible combination of overlay, buffer and sub-buffer.
constexpr uint32_t kSlots = CAMSIM_MAX_OVERLAYS * CAMSIM_MAX_BUFFERS * CAMSIM_MAX_SUBBUFFERS;
// Per sub-buffer slot: generation << 32 | (descriptor + 1), 0 when none.
std::atomic<uint64_t> g_export[kSlots];

uint32_t slot_of(uint32_t kernel_id, uint32_t buffer, uint32_t sub) {
    // Numbers the slots with the sub-buffer varying fastest. If the maxima were 4 buffers and 3
    // sub-buffers, (2, 1, 2) would give (2 * 4 + 1) * 3 + 2 = 29. All three indexes must be in
    // range, or slots would collide.
    return (kernel_id * CAMSIM_MAX_BUFFERS + buffer) * CAMSIM_MAX_SUBBUFFERS + sub;
}

}  // namespace

int device_node(int fd) {
    if (fd < 0 || fd >= kMaxTrackedFd) {
        return -1;
    }
    // An empty entry holds 0 and so comes out as -1, the same answer as for a number outside the
    // table.
    return static_cast<int>(g_device[fd].load(std::memory_order_acquire)) - 1;
}

bool track_device(int fd, int node) {
    if (fd < 0 || fd >= kMaxTrackedFd) {
        return false;
    }
    g_device[fd].store(static_cast<uint8_t>(node + 1), std::memory_order_release);
    return true;
}

void forget_fd(int fd) {
    if (fd < 0 || fd >= kMaxTrackedFd) {
        return;
    }
    g_device[fd].store(0, std::memory_order_release);
    // The exchange lets only one of several concurrent callers take the link to the slot.
    const uint32_t slot = g_exported_slot[fd].exchange(0, std::memory_order_acq_rel);
    if (slot != 0 && slot - 1 < kSlots) {
        uint64_t current = g_export[slot - 1].load(std::memory_order_acquire);
        // The slot may already hold a newer descriptor, which must survive. The compare-exchange
        // covers a change between the load and the clearing.
        if ((current & 0xffffffffu) == static_cast<uint64_t>(fd) + 1) {
            g_export[slot - 1].compare_exchange_strong(current, 0, std::memory_order_acq_rel);
        }
    }
}

int exported_fd(uint32_t kernel_id, uint32_t generation, uint32_t buffer, uint32_t sub) {
    if (kernel_id >= CAMSIM_MAX_OVERLAYS || buffer >= CAMSIM_MAX_BUFFERS ||
        sub >= CAMSIM_MAX_SUBBUFFERS) {
        errno = EINVAL;
        return -1;
    }
    const uint32_t slot = slot_of(kernel_id, buffer, sub);
    uint64_t current = g_export[slot].load(std::memory_order_acquire);
    // Generation 7 with descriptor 12 is stored as 0x70000000d. A different generation means the
    // slot was reused, so the cached descriptor is passed over. The low half is tested too,
    // because an empty slot would otherwise match generation 0.
    if ((current >> 32) == generation && (current & 0xffffffffu) != 0) {
        return static_cast<int>((current & 0xffffffffu) - 1);
    }
    char name[64];
    buffer_object_name(name, sizeof name, generation, buffer, sub);
    const int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (fd >= kMaxTrackedFd) {
        // Cannot be remembered; hand it out uncached.
        return fd;
    }
    // The back link is stored before the slot is published, so whoever gets the descriptor from
    // the cache and closes it also clears the slot.
    g_exported_slot[fd].store(slot + 1, std::memory_order_release);
    const uint64_t mine =
        (static_cast<uint64_t>(generation) << 32) | (static_cast<uint64_t>(fd) + 1);
    g_export[slot].store(mine, std::memory_order_release);
    return fd;
}

}  // namespace camsim
