// Small helpers shared by the public calls.
#pragma once

#include <memory>

#include "common/zeroed.hpp"
#include "registry/locked_table.hpp"
#include "zanthe.h"

namespace zanthe::api {

inline int channel_fd(const overlay_entry &entry) {
    return oc_get_fd(static_cast<int32_t>(entry.channel));
}

// The main table mapped and locked with a copy of one overlay's entry, for
// the calls that ask the driver about an existing overlay under the lock.
// Nothing is locked when the table cannot be mapped.
// The copy is heap scratch, made before the lock is taken; without memory
// for it nothing is found.
class LockedEntry {
  public:
    explicit LockedEntry(int32_t handle) : entry_(zeroed_entry()), table_(handle) {
        found_ = entry_ && table_.locked() && table_.table().peek(handle, *entry_) == OVERLAY_OK;
    }
    LockedEntry(const LockedEntry &) = delete;
    LockedEntry &operator=(const LockedEntry &) = delete;

    bool found() const { return found_; }
    // Only when found().
    const overlay_entry &entry() const { return *entry_; }

  private:
    std::unique_ptr<overlay_entry> entry_;  // before table_: made before the lock
    registry::MappedLockedTable table_;
    bool found_ = false;
};

}  // namespace zanthe::api
