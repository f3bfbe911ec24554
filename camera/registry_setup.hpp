// What the camera's start-up does once: the overlay registry and the
// streams' tables, made when they are missing and used as they are when
// they exist (their overlays stay).
#pragma once

#include <cstddef>
#include <string>

namespace zanthe_camera {

struct RegistrySetup {
    bool made_registry = false;  // there was none
    size_t added_streams = 0;    // stream tables that were missing
};

// Streams 0 .. streams-1 of the registry; false with `error` set.
bool set_up_registry(size_t streams, RegistrySetup *done, std::string *error);

}  // namespace zanthe_camera
