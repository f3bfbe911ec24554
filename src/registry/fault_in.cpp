// Bringing the pages a call will use into a fresh mapping of the main table
// before the lock is taken.
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "registry/locked_table.hpp"
#include "registry/registry_internal.hpp"
#include "zanthe.h"

namespace zanthe::registry {

// Only the page faults matter, not the values: this reads without the lock
// (a thread-sanitized build is told so), and everything is read again under
// the lock.
__attribute__((no_sanitize("thread"))) overlay_table *fault_in_slot(overlay_table *table,
                                                                    int32_t handle) {
    if (!is_mapped(table)) {
        return table;
    }
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const auto *bytes = reinterpret_cast<const volatile unsigned char *>(table);
    (void)bytes[0];  // versions and handle arrays
    if (handle >= 1 && handle <= OVERLAY_MAX_HANDLES) {
        const size_t first = offsetof(overlay_table, slots) +
                             static_cast<size_t>(handle - 1) * sizeof(overlay_table_slot);
        const size_t last = first + sizeof(overlay_table_slot) - 1;
        for (size_t at = first; at <= last; at += page) {
            (void)bytes[at];
        }
        (void)bytes[last];
    }
    return table;
}

}  // namespace zanthe::registry
