// Per-process bookkeeping: which descriptors are device descriptors and which
// buffer descriptors this process has exported.  Lock-free, so it stays
// usable in a child forked while another thread was inside the driver.
#pragma once

#include <cstdint>

namespace camsim {

constexpr int kMaxTrackedFd = 65536;

// Node of a device descriptor: 0..15, kGpuNode, or -1 for any other descriptor.
int device_node(int fd);

// Records `fd` as a descriptor of `node`; false when it is out of range.
bool track_device(int fd, int node);

// Forgets whatever `fd` was (called before the descriptor is closed or
// replaced).
void forget_fd(int fd);

// The process's descriptor of one sub-buffer (opened on first use, the same
// one while it stays open); -1 with errno on failure.
int exported_fd(uint32_t kernel_id, uint32_t generation, uint32_t buffer, uint32_t sub);

}  // namespace camsim
