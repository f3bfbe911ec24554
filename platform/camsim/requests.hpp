// The driver's requests (ioctl) and buffer lookup (mmap).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "state.hpp"

namespace camsim {

// The sub-buffer a device offset falls in.
struct BufferRef {
    char name[64];    // its shared-memory object
    uint64_t inside;  // the offset inside it
    uint32_t object;  // index into State::objects
};

// Whether `code` is one of the driver's requests.
bool is_driver_code(uint32_t code);

// Serves request `code` on a descriptor of `node` (0..15 or kGpuNode); -1 with
// errno on failure.
int serve_request(int node, uint32_t code, void *argument);

// Logs a driver request issued on a descriptor that is no device.
void log_foreign_request(uint32_t code, void *argument, int result, int error);

// Finds the sub-buffer that `length` bytes at device offset `offset` fall in
// (lock held); -1 with errno when none.
int find_buffer_object(State &s, uint64_t offset, size_t length, BufferRef *ref);

}  // namespace camsim
