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
#include "driver/payloads.hpp"
#include "zanthe.h"

namespace zanthe::driver {

class OverlayWatcher {
  public:
    // A creation request for `entry` is about to be issued: where its
    // payload is to be sent from and its reply to land, memory the record's
    // readers see (the driver writes the new kernel id there as part of the
    // request, so no kill can come between the creation and its naming), or
    // null.  made() or not_made() follows.
    virtual CreatePayload *creating(const overlay_entry &entry) = 0;
    // A kernel overlay was made for `entry` (the creation request succeeded).
    virtual void made(uint32_t kernel_id, const overlay_entry &entry) = 0;
    // The creation request failed.
    virtual void not_made() = 0;
    // Someone else names `kernel_id` now (a table entry took it over).
    virtual void kept(uint32_t kernel_id) = 0;
    // `kernel_id` is about to leave the table entry that names it: the
    // caller destroys it next, or gives it back with kept().
    virtual void adopting(uint32_t kernel_id) = 0;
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
inline CreatePayload *report_creating(const overlay_entry &entry) {
    OverlayWatcher *watcher = WatchOverlays::active();
    return watcher != nullptr ? watcher->creating(entry) : nullptr;
}
inline void report_not_made() {
    if (OverlayWatcher *watcher = WatchOverlays::active()) {
        watcher->not_made();
    }
}
inline void report_kept(uint32_t kernel_id) {
    if (OverlayWatcher *watcher = WatchOverlays::active()) {
        watcher->kept(kernel_id);
    }
}
inline void report_adopting(uint32_t kernel_id) {
    if (OverlayWatcher *watcher = WatchOverlays::active()) {
        watcher->adopting(kernel_id);
    }
}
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
