// Names, bounds and small helpers shared by the registry's files.
#pragma once

#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "registry/handles.hpp"
#include "zanthe.h"

namespace zanthe::registry {

inline constexpr int kWorkingPlaces = 24;

inline bool is_mapped(const void *address) {
    return address != nullptr && address != reinterpret_cast<const void *>(-1);
}

// Byte 0 of the main table's reserved word: zero in a table that is the
// registry's; the set-up that removes the table writes kRemovedMark there
// first, so that a process which keeps the table mapped (a stream context)
// learns it is gone with one read of memory it maps anyway.
inline constexpr uint8_t kRemovedMark = 1;

inline bool table_removed(overlay_table &table) {
    return std::atomic_ref<uint8_t>(table.reserved[0]).load(std::memory_order_acquire) ==
           kRemovedMark;
}

// Marks the main table at its name removed (it must be unlinked right after);
// nothing happens when there is none, or it is shorter than its header.
void mark_main_table_removed();

// Restores errno when the scope ends: logging must not change what a
// caller (or a later errno test) sees.
class ErrnoKeeper {
  public:
    ErrnoKeeper() : saved_(errno) {}
    ErrnoKeeper(const ErrnoKeeper &) = delete;
    ErrnoKeeper &operator=(const ErrnoKeeper &) = delete;
    ~ErrnoKeeper() { errno = saved_; }

  private:
    int saved_;
};

// A shared-memory object this call created, removed again unless kept (its
// name goes at once; descriptors and mappings of it stay valid until closed).
class CreatedObject {
  public:
    explicit CreatedObject(const char *name) : name_(name) {}
    CreatedObject(const CreatedObject &) = delete;
    CreatedObject &operator=(const CreatedObject &) = delete;
    ~CreatedObject() {
        if (!kept_) {
            ::shm_unlink(name_);
        }
    }
    void keep() { kept_ = true; }

  private:
    const char *name_;
    bool kept_ = false;
};

}  // namespace zanthe::registry
