// The guard of the registry's shared mappings against the objects behind
// them being cut short.
//
// Any process may ftruncate "/ovl_table" or a stream table while others
// have it mapped; the next access of a page past the new end raises SIGBUS.
// A check of the size before each access cannot close that window (the cut
// needs no lock, so it can land inside a locked section, on the lock word
// itself), so the guard catches the fault instead, as display servers do
// for client buffers: on SIGBUS inside a guarded range it replaces the whole
// range with private zero pages, marks it lost and lets the access go on.
// The code that holds the mapping asks lost() and gives the mapping up.
//
// The handler is installed at the first guarded mapping of a process and
// passes every other SIGBUS on to the disposition it replaced (a handler,
// or the default action, which then ends the process as it would have).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace zanthe::guard {

inline constexpr size_t kNoLock = SIZE_MAX;

// Guards the `length` bytes at `address`, a shared mapping of the object
// `name`; a robust lock that threads of this process take lives at
// `lock_offset` (kNoLock: none).  A mapping that cannot be guarded (more
// than the guard's 256 at once) stays as it is, unguarded.
void guard(void *address, size_t length, const char *name, size_t lock_offset = kNoLock);

// Stops guarding `address` and unmaps its `length` bytes: munmap's result.
// The page of the lock of a range lost while a lock was held or awaited
// stays mapped for good: the threads library may still link it into a
// thread's list of robust locks.
int unmap(void *address, size_t length);

// Whether the guarded mapping at `address` was lost to a cut.  A loss is
// logged once, by the first lost() that finds it or else by its unmap().
// One atomic load while no mapping of the process was ever lost.
bool lost(const void *address);

// The one owner of a guarded shared mapping without a lock: guarded when
// taken, unmapped through unmap() when the owner goes.
class GuardedMapping {
  public:
    // Takes `length` bytes at `address` as mmap returned them (MAP_FAILED:
    // nothing), a mapping of the object `name`.
    GuardedMapping(void *address, size_t length, const char *name)
        : address_(address), length_(length) {
        if (valid()) {
            guard(address_, length_, name);
        }
    }
    GuardedMapping(const GuardedMapping &) = delete;
    GuardedMapping &operator=(const GuardedMapping &) = delete;
    ~GuardedMapping() {
        if (valid()) {
            unmap(address_, length_);
        }
    }
    bool valid() const { return address_ != MAP_FAILED && address_ != nullptr; }
    void *get() const { return address_; }

  private:
    void *address_;
    size_t length_;
};

// Brackets every take of a guarded lock, from before the wait to after the
// release (or the failed take), so that a loss in between keeps the lock's
// page (see unmap).
void lock_taking();
void lock_dropped();

}  // namespace zanthe::guard
