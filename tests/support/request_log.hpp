// The simulated driver's request log as the tests read it: the requests it
// got since the log was last cleared, in order, and the visible maps sent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "camsim.h"
#include "payload_bytes.hpp"

namespace zt {

// Every logged request, or only those with `code`.
inline std::vector<camsim_request_record> requests(std::optional<uint32_t> code = std::nullopt) {
    std::vector<camsim_request_record> found;
    const uint32_t count = camsim_log_count();
    for (uint32_t sequence = 0; sequence < count; ++sequence) {
        camsim_request_record record{};
        if (camsim_log_get(sequence, &record) == 0 && (!code || record.code == *code)) {
            found.push_back(record);
        }
    }
    return found;
}

// A visible-map request (add or remove): the stream it names and the eight
// overlay ids behind it.
struct MapRequest {
    uint32_t stream;
    std::array<uint32_t, 8> ids;
    bool operator==(const MapRequest &) const = default;
};

// Every logged visible-map request with `code`.
inline std::vector<MapRequest> map_requests(uint32_t code) {
    std::vector<MapRequest> found;
    for (const camsim_request_record &record : requests(code)) {
        MapRequest request{get<uint32_t>(record.sent, 0), {}};
        for (size_t k = 0; k < request.ids.size(); ++k) {
            request.ids[k] = get<uint32_t>(record.sent, 4 + 4 * k);
        }
        found.push_back(request);
    }
    return found;
}

}  // namespace zt
