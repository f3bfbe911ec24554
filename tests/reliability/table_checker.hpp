// An invariant checker of the registry written from the public header: it
// reads the main table and every stream table in /dev/shm byte by byte and
// names each rule a finished table operation never breaks.  The caller
// holds the table lock.
#pragma once

#include <string>
#include <vector>

#include "zanthe.h"

namespace reliability {

// One line per broken rule; empty for a consistent registry.
std::vector<std::string> check_registry(const overlay_table *table);

}  // namespace reliability
