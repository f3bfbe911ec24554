// Small helpers shared by the public calls.
#pragma once

#include "registry/locked_table.hpp"
#include "zanthe.h"

namespace zanthe::api {

inline int channel_fd(const overlay_entry &entry) {
    return oc_get_fd(static_cast<int32_t>(entry.channel));
}

// The main table mapped and locked with a copy of one overlay's entry, for
// the calls that ask the driver about an existing overlay under the lock.
// Nothing is locked when the table cannot be mapped.
class LockedEntry {
  public:
    explicit LockedEntry(int32_t handle) {
        found_ = table_.locked() && table_.table().peek(handle, entry_) == OVERLAY_OK;
    }
    LockedEntry(const LockedEntry &) = delete;
    LockedEntry &operator=(const LockedEntry &) = delete;

    bool found() const { return found_; }
    const overlay_entry &entry() const { return entry_; }

  private:
    registry::MappedLockedTable table_;
    overlay_entry entry_;
    bool found_ = false;
};

}  // namespace zanthe::api
