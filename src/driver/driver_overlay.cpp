// Creation and destruction of a driver overlay through its owner.
#include "driver/driver_overlay.hpp"

#include <cerrno>

namespace zanthe::driver {

DriverOverlay DriverOverlay::of_entry(const overlay_entry &entry, int fd) {
    if (entry.kernel_id <= 0) {
        return DriverOverlay();
    }
    return DriverOverlay(fd, static_cast<uint32_t>(entry.kernel_id), entry.channel);
}

int DriverOverlay::reset() {
    if (!std::exchange(owned_, false)) {
        return OVERLAY_OK;
    }
    return o_destroy_overlay(fd_, kernel_id_);
}

CreatedOverlay create_driver_overlay(overlay_entry &entry, int fd) {
    CreatedOverlay created;
    // errno is what tells a busy driver (see o_create_overlay); nothing from
    // before the creation may read as that.
    errno = 0;
    created.result = oc_overlay_create(&entry, fd);
    created.busy = created.result < 0 && errno == EBUSY;
    if (created.made()) {
        created.overlay = DriverOverlay(fd, static_cast<uint32_t>(entry.kernel_id), entry.channel);
    }
    return created;
}

int destroy_driver_overlay(const overlay_entry &entry, int fd) {
    if (entry.kernel_id <= 0) {
        return OVERLAY_OK;
    }
    return oc_overlay_destroy(&entry, fd);
}

int destroy_driver_overlay(const overlay_entry &entry) {
    return destroy_driver_overlay(entry, oc_get_fd(static_cast<int32_t>(entry.channel)));
}

}  // namespace zanthe::driver
