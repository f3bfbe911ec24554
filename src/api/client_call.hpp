// What a client call keeps of the driver overlays it holds while no table
// entry names them, in "/ovl_clients" (see encoder/made_overlays.hpp): a
// process killed inside the call leaves them to the next client call, which
// destroys them.
#pragma once

#include <cstdint>

#include "driver/driver_overlay.hpp"
#include "driver/overlay_watch.hpp"
#include "encoder/made_overlays.hpp"
#include "zanthe.h"

namespace zanthe::api {

// For the lifetime of a call that makes or destroys driver overlays:
// declared before any owner of one, so that it outlives them.  Every
// creation and destruction on this thread meanwhile is recorded.
class ClientCallRecord {
  public:
    explicit ClientCallRecord(overlay_table *table) {
        record_.open_for_client_call(any_fd(), table);
    }
    ClientCallRecord(const ClientCallRecord &) = delete;
    ClientCallRecord &operator=(const ClientCallRecord &) = delete;

  private:
    // Kernel ids are one range for every channel: any open device serves
    // the destruction of what dead calls left.
    static int any_fd() {
        for (int32_t channel = 0; channel < OVERLAY_MAX_CHANNELS; ++channel) {
            if (const int fd = oc_get_fd(channel); fd >= 0) {
                return fd;
            }
        }
        return -1;
    }

    zanthe::encoder::MadeOverlays record_{true};
    zanthe::driver::WatchOverlays watch_{&record_};
};

// The driver overlay of an entry about to leave the table (destroyed or
// replaced): recorded before the store that takes it out, and given back
// to the table's keeping unless left() says the store happened.
class LeavingOverlay {
  public:
    explicit LeavingOverlay(int32_t kernel_id) : kernel_id_(kernel_id) {
        if (kernel_id_ > 0) {
            zanthe::driver::report_adopting(static_cast<uint32_t>(kernel_id_));
        }
    }
    LeavingOverlay(const LeavingOverlay &) = delete;
    LeavingOverlay &operator=(const LeavingOverlay &) = delete;
    ~LeavingOverlay() {
        if (kernel_id_ > 0) {
            zanthe::driver::report_kept(static_cast<uint32_t>(kernel_id_));
        }
    }
    // No entry names it any more: the call destroys it.
    void left() { kernel_id_ = 0; }

  private:
    int32_t kernel_id_;
};

}  // namespace zanthe::api
