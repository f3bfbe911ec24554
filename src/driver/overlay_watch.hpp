// Who is told of the kernel overlays made and destroyed on a thread.
//
// A stream context keeps a record of the kernel overlays it made, so that
// the stream's next context finds them when the context's process dies
// (encoder/made_overlays.hpp).  The record must name an overlay from right
// after its creation request to right before its destruction request, and
// only the driver layer stands at both places: the encoder installs a
// watcher for the duration of its calls, and the driver layer tells it.
#pragma once

#include <cstdint>

#include "zanthe.h"

namespace zanthe::driver {

class OverlayWatcher {
  public:
    // A kernel overlay was made for `entry` (oc_overlay_create succeeded).
    virtual void made(uint32_t kernel_id, const overlay_entry &entry) = 0;
    // Kernel overlay `kernel_id` is about to be destroyed.
    virtual void destroying(uint32_t kernel_id) = 0;

  protected:
    ~OverlayWatcher() = default;
};

// Installs `watcher` on this thread for its own lifetime, and puts the one
// it replaced back afterwards.  Null leaves the one installed in place (a
// call made inside another's scope without a watcher of its own).
class WatchOverlays {
  public:
    explicit WatchOverlays(OverlayWatcher *watcher);
    WatchOverlays(const WatchOverlays &) = delete;
    WatchOverlays &operator=(const WatchOverlays &) = delete;
    ~WatchOverlays();

  private:
    OverlayWatcher *previous_;
};

// What the driver layer tells this thread's watcher, when there is one.
void report_made(uint32_t kernel_id, const overlay_entry &entry);
void report_destroying(uint32_t kernel_id);

}  // namespace zanthe::driver
