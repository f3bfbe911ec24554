// This process's mappings of the registry's shared objects, each held by the
// one mapping owner and unmapped on every path.
#pragma once

#include <cstdint>

#include "common/mapping.hpp"
#include "zanthe.h"

namespace zanthe::registry {

using TableMapping = MappedObject<overlay_table>;
using StreamTableMapping = MappedObject<overlay_stream_table>;

// The main table, for the duration of a call (invalid when there is none;
// overlay_table_map says why).
inline TableMapping map_main_table() {
    return TableMapping(overlay_table_map());
}

inline StreamTableMapping map_stream_table(int32_t stream) {
    return StreamTableMapping(overlay_table_map_stream(stream));
}

inline StreamTableMapping map_stream_table(const char *name) {
    return StreamTableMapping(_map_stream_table_by_name(name));
}

}  // namespace zanthe::registry
