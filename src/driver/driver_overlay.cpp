// Creation and destruction of a driver overlay through its owner.
#include "driver/driver_overlay.hpp"

#include "common/zeroed.hpp"
#include "driver/levels.hpp"

namespace zanthe::driver {

DriverOverlay DriverOverlay::of_entry(const overlay_entry &entry, int fd) {
    // Compared as a signed number, so negative ids also give an empty owner.
    if (entry.kernel_id <= 0) {
        return DriverOverlay();
    }
    return DriverOverlay(entry, fd);
}

int DriverOverlay::reset() {
    // Ownership ends before the destruction is tried, so a failed one is not repeated by the
    // destructor.
    if (!std::exchange(owned_, false)) {
        return OVERLAY_OK;
    }
    const overlay_entry *entry = std::exchange(entry_, nullptr);
    // The entry may have been given another overlay since. If this owner holds 7 and the entry now
    // names 9, going through the entry would destroy 9.
    if (entry != nullptr && entry->kernel_id == static_cast<int32_t>(kernel_id_)) {
        return oc_overlay_destroy(entry, fd_);
    }
    // Destroyed through an entry that names it, like every other destruction.
    const auto named = zeroed_entry();
    // Without memory for an entry, the platform call still frees the overlay.
    if (!named) {
        return o_destroy_overlay(fd_, kernel_id_);
    }
    named->kernel_id = static_cast<int32_t>(kernel_id_);
    named->channel = channel_;
    return oc_overlay_destroy(named.get(), fd_);
}

CreatedOverlay create_driver_overlay(overlay_entry &entry, int fd) {
    // Cleared first, or a busy mark from an earlier creation would be read below as this one's.
    creation_found_driver_busy() = false;
    CreatedOverlay created;
    created.result = oc_overlay_create(&entry, fd);
    created.busy = created.result < 0 && creation_found_driver_busy();
    if (created.made()) {
        created.overlay = DriverOverlay(entry, fd);
    }
    return created;
}

}  // namespace zanthe::driver
