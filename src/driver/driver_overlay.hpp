// Owner of a driver overlay, and the creation that hands one out.
#pragma once

#include <cstdint>
#include <utility>

#include "zanthe.h"

namespace zanthe::driver {

struct CreatedOverlay;

// A driver overlay that its owner destroys (through oc_overlay_destroy)
// unless it is kept.  Movable, so a long-lived record (an encoder's per-text
// context, say) can hold one: an owner made from an entry destroys through
// that entry, so before the entry goes, detach_from_entry() (or make the
// long-lived owner from fd, kernel id and channel).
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

    // The overlay an entry names, destroyed through that entry.  An entry
    // without one (kernel id 0: no device at its creation) gives an owner
    // of nothing.
    static DriverOverlay of_entry(const overlay_entry &entry, int fd);
    static DriverOverlay of_entry(const overlay_entry &entry) {
        return of_entry(entry, oc_get_fd(static_cast<int32_t>(entry.channel)));
    }

    bool owned() const { return owned_; }
    int fd() const { return fd_; }
    uint32_t kernel_id() const { return kernel_id_; }

    // Keeps the overlay: someone else (a table entry, say) names it now.
    uint32_t keep() {
        owned_ = false;
        return kernel_id_;
    }
    // Destroys the overlay now: oc_overlay_destroy's result, 0 when none.
    int reset();
    // From now on destroys through an entry of its own making, so the entry
    // it was made from may go.
    void detach_from_entry() { entry_ = nullptr; }

  private:
    DriverOverlay(const overlay_entry &entry, int fd)
        : DriverOverlay(fd, static_cast<uint32_t>(entry.kernel_id), entry.channel) {
        entry_ = &entry;
    }
    void take(DriverOverlay &other) {
        fd_ = other.fd_;
        kernel_id_ = other.kernel_id_;
        channel_ = other.channel_;
        entry_ = std::exchange(other.entry_, nullptr);
        owned_ = std::exchange(other.owned_, false);
    }
    friend CreatedOverlay create_driver_overlay(overlay_entry &entry, int fd);

    int fd_ = -1;
    uint32_t kernel_id_ = 0;
    uint32_t channel_ = 0;
    const overlay_entry *entry_ = nullptr;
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
// an owner that destroys it through `entry`.
CreatedOverlay create_driver_overlay(overlay_entry &entry, int fd);

}  // namespace zanthe::driver
