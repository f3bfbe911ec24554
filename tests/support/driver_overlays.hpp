// What the simulated driver holds now, as the tests read it: its live
// overlays and a stream's visible map.  Header only, so that programs
// without the test framework (the kill test) share it too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "camsim.h"

namespace zt {

// Kernel ids of every overlay the driver holds, lowest first.
inline std::vector<uint32_t> live_overlays() {
    std::vector<uint32_t> ids;
    for (uint32_t id = 1; id < CAMSIM_MAX_OVERLAYS; ++id) {
        camsim_overlay_info info{};
        if (camsim_overlay_get(id, &info) == 0) {
            ids.push_back(id);
        }
    }
    return ids;
}

// The visible map of `stream` as the driver holds it, in its order.
inline std::vector<uint32_t> visible_map(uint32_t stream) {
    std::vector<uint32_t> ids(CAMSIM_MAX_OVERLAYS);
    const int listed = camsim_visible_map_get(stream, ids.data(), CAMSIM_MAX_OVERLAYS);
    ids.resize(std::min(static_cast<size_t>(std::max(listed, 0)), ids.size()));
    return ids;
}

}  // namespace zt
