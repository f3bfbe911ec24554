// What the driver layer tells the owners of driver-side lifetimes besides
// the exported functions' results.  The owners go through the exported o_
// and oc_ functions themselves, so a process that puts its own in front of
// them sees every call.
#pragma once

#include <cstdint>

#include "zanthe.h"

namespace zanthe::driver {

// A creation's result, with the driver's "busy, try later" as a value of
// its own.
struct CreateOutcome {
    int result;
    bool busy;
};

// o_create_overlay, and the busy answer it got.
CreateOutcome create_kernel_overlay(int fd, overlay_entry *entry, uint32_t *buffer_width,
                                    uint32_t *buffer_height, uint32_t *buffer_size,
                                    uint32_t *kernel_id);

// Whether the last creation of this thread ended on a busy driver: set by
// every o_create_overlay, so it travels beside the exported results rather
// than in an errno that any call in between may change.
bool &creation_found_driver_busy();

}  // namespace zanthe::driver
