// The repair pass run by whoever takes the table lock over from a process
// that died holding it.
#pragma once

#include "zanthe.h"

namespace zanthe::registry {

// What one repair pass changed.
struct RepairReport {
    unsigned arrays = 0;  // handle arrays rewritten (main table and stream tables)
    unsigned counts = 0;  // stream_ref_count values corrected
    unsigned slots = 0;   // half-written slots cleared
    unsigned flags = 0;   // stream tables that list overlays marked populated
    bool changed() const { return arrays + counts + slots + flags != 0; }
};

// Restores what no process that finishes its table work ever leaves behind:
// every handle array holds only in-use slots that belong there, each once,
// packed and in priority order, and each stream_ref_count equals the number
// of stream tables listing its slot; the driver overlay of a half-written
// slot it clears is destroyed.  States the design allows (an overlay
// shown or hidden in place, a refused show) stay as they are.  Raises
// table_version so every stream context refreshes, and logs one warning
// when something changed.  The caller holds the table lock.
RepairReport repair_after_owner_death(overlay_table *table);

}  // namespace zanthe::registry
