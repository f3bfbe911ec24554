// The driver's requests (ioctl) and buffer lookup (mmap).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace camsim {

// Whether `code` is one of the driver's requests.
bool is_driver_code(uint32_t code);

// Serves request `code` on a descriptor of `node` (0..15 or kGpuNode); -1 with
// errno on failure.
int serve_request(int node, uint32_t code, void *argument);

// Logs a driver request issued on a descriptor that is no device.
void log_foreign_request(uint32_t code, void *argument, int result, int error);

// Finds the sub-buffer that `length` bytes at device offset `offset` fall in:
// writes its object name and the offset inside it; -1 with errno when none.
int find_buffer_object(uint64_t offset, size_t length, char *name, size_t name_size,
                       uint64_t *inside);

}  // namespace camsim
