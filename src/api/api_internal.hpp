// Small helpers shared by the public calls.
#pragma once

#include <memory>
#include <new>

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

}  // namespace zanthe::api
