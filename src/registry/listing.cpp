// Where a shown overlay belongs, and whether it is listed there.
#include "registry/listing.hpp"

#include <algorithm>
#include <iterator>

#include "registry/registry_internal.hpp"
#include "registry/table_mapping.hpp"

namespace zanthe::registry {

namespace {

bool holds(const int8_t (&array)[OVERLAY_HANDLE_ARRAY_SIZE], int8_t index) {
    return std::find(std::begin(array), std::end(array), index) != std::end(array);
}

}  // namespace

bool is_listed_where_it_belongs(overlay_table *table, int8_t index) {
    if (!is_mapped(table) || !is_slot_index(index)) {
        return false;
    }
    const overlay_entry &entry = table->slots[index].entry;
    if (entry.channel >= OVERLAY_MAX_CHANNELS) {
        return false;  // no array of the table can list it
    }
    if (entry.on_source != 0) {
        return holds(table->source_handles[entry.channel], index);
    }
    if (entry.stream == -1) {
        return holds(table->channel_handles[entry.channel], index);
    }
    const StreamTableMapping stream_table = map_stream_table(entry.stream);
    return stream_table.valid() && holds(stream_table.get()->handles, index);
}

}  // namespace zanthe::registry
