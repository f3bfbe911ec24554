// Owner of a driver overlay, and the creation that hands one out.
//
// The seam these go through: a program may put its own oc_ and o_
// functions in front of the library's (tests do, to watch or steer the
// driver layer), and the library reaches them through its dynamic symbol
// table, so owners call the exported functions, never what lies behind
// them.  Two things follow from their C shapes:
// - oc_overlay_create answers an int, in which the driver's "busy, try
//   later" has no value of its own (it is the failed request's -1).  It
//   comes beside the result as errno EBUSY, as the driver gives it (see
//   o_create_overlay); create_driver_overlay turns it into a value.
// - oc_overlay_destroy takes a whole overlay entry (19 KB) for the one field
//   it reads.  An owner holds no entry, so it destroys by id through
//   o_destroy_overlay; a caller that has the entry at hand and destroys its
//   overlay at once does so through oc_overlay_destroy with that entry
//   (destroy_driver_overlay), so a watcher of either call sees it.
#pragma once

#include <cstdint>
#include <utility>

#include "common/unique_fd.hpp"
#include "driver/overlay_watch.hpp"
#include "zanthe.h"

namespace zanthe::driver {

// A driver overlay, destroyed by its owner unless it is kept: a descriptor,
// a kernel id and a channel.  Movable, so a long-lived record (an
// encoder's per-text context, say) can hold one.
class DriverOverlay {
  public:
    DriverOverlay() = default;
    // The overlay `kernel_id` of `channel`, on `fd`.
    DriverOverlay(int fd, uint32_t kernel_id, uint32_t channel)
        : fd_(fd), kernel_id_(kernel_id), channel_(channel), owned_(true) {}
    DriverOverlay(const DriverOverlay &) = delete;
    DriverOverlay &operator=(const DriverOverlay &) = delete;
    DriverOverlay(DriverOverlay &&other) noexcept { take(other); }
    DriverOverlay &operator=(DriverOverlay &&other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    ~DriverOverlay() { reset(); }

    // The overlay an entry names.  An entry without one (kernel id 0: no
    // device at its creation) gives an owner of nothing.
    static DriverOverlay of_entry(const overlay_entry &entry, int fd);
    static DriverOverlay of_entry(const overlay_entry &entry) {
        return of_entry(entry, oc_get_fd(static_cast<int32_t>(entry.channel)));
    }

    bool owned() const { return owned_; }
    int fd() const { return fd_; }
    uint32_t kernel_id() const { return kernel_id_; }
    uint32_t channel() const { return channel_; }

    // Keeps the overlay: someone else (a table entry, say) names it now.
    uint32_t keep() {
        if (std::exchange(owned_, false)) {
            report_kept(kernel_id_);
        }
        return kernel_id_;
    }
    // Destroys the overlay now: o_destroy_overlay's result, 0 when none.
    int reset();

  private:
    void take(DriverOverlay &other) {
        fd_ = other.fd_;
        kernel_id_ = other.kernel_id_;
        channel_ = other.channel_;
        owned_ = std::exchange(other.owned_, false);
    }

    int fd_ = NO_FD;
    uint32_t kernel_id_ = 0;
    uint32_t channel_ = 0;
    bool owned_ = false;
};

// What one creation gave.
struct CreatedOverlay {
    // oc_overlay_create's result: negative on failure, CREATED_NO_DRAWING
    // for a success that needs no first drawing, else 0.
    int result = OVERLAY_ERR_GENERAL;
    // The driver was busy: the same creation may succeed later.
    bool busy = false;
    // Owns the new driver overlay after a success.
    DriverOverlay overlay;

    bool made() const { return result >= 0; }
};

// Makes the driver overlay of `entry` on `fd` with oc_overlay_create (the
// entry gets its format, kernel id, buffer size and sizes) and hands it to
// an owner.
CreatedOverlay create_driver_overlay(overlay_entry &entry, int fd);

// Destroys the driver overlay `entry` names, now, through oc_overlay_destroy
// with the entry: its result, 0 when the entry names none.
int destroy_driver_overlay(const overlay_entry &entry, int fd);
int destroy_driver_overlay(const overlay_entry &entry);

}  // namespace zanthe::driver
