// Where a shown overlay belongs: the one handle array its entry names.
#pragma once

#include <cstdint>

#include "zanthe.h"

namespace zanthe::registry {

// Whether slot `index` is listed in the handle array that its entry belongs
// to: the channel's source or channel-wide array, or its stream's table.
// The caller holds the table lock.
bool is_listed_where_it_belongs(overlay_table *table, int8_t index);

}  // namespace zanthe::registry
