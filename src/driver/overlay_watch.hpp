// Who is told of the kernel overlays made and destroyed on a thread.
//
// A stream context keeps a record of the kernel overlays it made, so that
// the stream's next context finds them when the context's process dies
// (encoder/made_overlays.hpp).  The record must name an overlay from right
// after its creation request until its destruction request has been
// answered, and only the driver layer stands at those places: the encoder
// installs a watcher for the duration of its calls, and the driver layer
// tells it.
#pragma once

#include <cstdint>

#include "common/thread_capture.hpp"
#include "zanthe.h"

namespace zanthe::driver {

class OverlayWatcher {
  public:
    // A kernel overlay was made for `entry` (oc_overlay_create succeeded).
    virtual void made(uint32_t kernel_id, const overlay_entry &entry) = 0;
    // Kernel overlay `kernel_id` is about to be destroyed.
    virtual void destroying(uint32_t kernel_id) = 0;
    // The destruction request of `kernel_id` was answered: `gone` when the
    // overlay no longer exists (destroyed, or unknown to the driver).
    virtual void destroyed(uint32_t kernel_id, bool gone) = 0;

  protected:
    ~OverlayWatcher() = default;
};

// Installs a watcher on this thread for its own lifetime, and puts the one
// it replaced back afterwards.  Null leaves the one installed in place (a
// call made inside another's scope without a watcher of its own).
using WatchOverlays = ThreadCapture<OverlayWatcher>;

// What the driver layer tells this thread's watcher, when there is one.
inline void report_made(uint32_t kernel_id, const overlay_entry &entry) {
    if (OverlayWatcher *watcher = WatchOverlays::active()) {
        watcher->made(kernel_id, entry);
    }
}
inline void report_destroying(uint32_t kernel_id) {
    if (OverlayWatcher *watcher = WatchOverlays::active()) {
        watcher->destroying(kernel_id);
    }
}
inline void report_destroyed(uint32_t kernel_id, bool gone) {
    if (OverlayWatcher *watcher = WatchOverlays::active()) {
        watcher->destroyed(kernel_id, gone);
    }
}

}  // namespace zanthe::driver
