// Small helpers shared by the public calls.
#pragma once

#include <memory>
#include <new>
#include <optional>

#include "registry/table_guard.hpp"
#include "zanthe.h"

namespace zanthe::api {

// Entry copies too large to keep several of on a caller's thread stack.
template <typename T>
std::unique_ptr<T> make_scratch() {
    return std::unique_ptr<T>(new (std::nothrow) T{});
}

// Destroys the driver overlay that `entry` names, if it names one.  An entry
// without a driver overlay (no device open at creation) has nothing to undo.
inline int release_driver_overlay(const overlay_entry &entry) {
    if (entry.kernel_id <= 0) {
        return OVERLAY_OK;
    }
    return oc_overlay_destroy(&entry, oc_get_fd(static_cast<int32_t>(entry.channel)));
}

inline int channel_fd(const overlay_entry &entry) {
    return oc_get_fd(static_cast<int32_t>(entry.channel));
}

// The main table mapped and locked with a copy of one overlay's entry, for
// the calls that ask the driver about an existing overlay under the lock.
// Nothing is locked when the table cannot be mapped.
class LockedEntry {
  public:
    explicit LockedEntry(int32_t handle) {
        if (!table_.valid()) {
            return;
        }
        lock_.emplace(table_.get(), handle);
        found_ = lock_->locked() && overlay_table_peek(table_.get(), handle, &entry_) == OVERLAY_OK;
    }
    LockedEntry(const LockedEntry &) = delete;
    LockedEntry &operator=(const LockedEntry &) = delete;

    bool found() const { return found_; }
    const overlay_entry &entry() const { return entry_; }

  private:
    TableMapping table_;
    std::optional<TableLock> lock_;
    overlay_entry entry_;
    bool found_ = false;
};

}  // namespace zanthe::api
