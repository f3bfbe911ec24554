/*
 * Makes the overlay registry when it cannot be mapped, then adds a table for each stream reported
 * as having none. The first mapping is only a probe and is undone at once.
 */
#include "registry_setup.hpp"

#include <sys/mman.h>

#include "zanthe.h"

namespace zanthe_camera {

namespace {

std::string failure(const std::string &call, int code) {
    return call + " failed: " + std::to_string(code) + " (" + overlay_strerror(code) + ")";
}

}  // namespace

bool set_up_registry(size_t streams, RegistrySetup *done, std::string *error) {
    overlay_table *table = overlay_table_map();
    if (table == MAP_FAILED) {
        const int initialised = overlay_init(nullptr);
        if (initialised != 0) {
            *error = failure("overlay_init", initialised);
            return false;
        }
        done->made_registry = true;
    } else {
        overlay_table_unmap(table);
    }
    for (size_t stream = 0; stream < streams; ++stream) {
        const auto number = static_cast<int32_t>(stream);
        uint32_t version = 0;
        // Only OVERLAY_ERR_NO_STREAM leads to an add; on success the table exists and is left as
        // it is.
        if (overlay_table_get_stream_table_version(number, &version) != OVERLAY_ERR_NO_STREAM) {
            continue;
        }
        const int added = overlay_add_stream(number);
        if (added != 0) {
            *error = failure("overlay_add_stream(" + std::to_string(stream) + ")", added);
            return false;
        }
        // Counted after each add, so `done` also tells what was made before a later stream failed.
        ++done->added_streams;
    }
    return true;
}

}  // namespace zanthe_camera
