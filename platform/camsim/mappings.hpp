// Device mappings of buffer objects in this process.
//
// A camera driver maps its reserved buffer memory into a process at once,
// without a fault per page.  The driver here keeps a process's mapping of a
// whole buffer object when the process unmaps it: the mapping moves to an
// address nobody was given (so the unmapped range is gone, as after any
// munmap) and the next mapping of the same whole object is that mapping
// again, its pages already in place.  Each process keeps a bounded table
// of these kept mappings and of the mappings it handed out; the handed-out
// ones are counted in the object, so an object that is still mapped
// somewhere is never pooled.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "state.hpp"

namespace camsim {

// Serves mmap of `length` bytes at device offset `offset`; MAP_FAILED with
// errno when the offset names no buffer.
void *map_buffer(uint64_t offset, void *address, size_t length, int prot, int flags);

// munmap of a range: true when the range was exactly a mapping handed out
// by map_buffer and is now unmapped (*result tells how).  False: the caller
// unmaps the range itself (mappings it touched are forgotten first).
bool unmap_buffer(void *address, size_t length, int *result);

// Forgets the mappings a range overlaps, before something else replaces or
// moves that range (mmap with MAP_FIXED, mremap).
void forget_range(void *address, size_t length);

// Fills object `index` (named `name`) with zeros through this process's
// mapping of it; lock held.  False when it cannot be mapped.
bool clear_object(State &s, uint32_t index, const char *name);

// Mappings this process keeps (lent ones not counted).
uint32_t kept_mappings();

// The C library's own mapping calls (past this driver's).
void *real_mmap(void *address, size_t length, int prot, int flags, int fd, off_t offset);
int real_munmap(void *address, size_t length);
void *real_mremap(void *old_address, size_t old_size, size_t new_size, int flags,
                  void *new_address);

}  // namespace camsim
