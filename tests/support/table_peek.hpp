// An entry copied out under the table's lock, as every process must copy
// it.  Header only, so that programs without the test framework (the fuzz
// drivers, the kill test and the soak run) share it too.
#pragma once

#include <sys/mman.h>

#include "zanthe.h"

namespace zt {

// Copies the entry of `handle` out under the lock; maps the main table for
// the copy when `table` is null.  The peek's result, -1 without a table or
// lock.
inline int peek_under_lock(int handle, overlay_entry *out, overlay_table *table = nullptr) {
    overlay_table *mapped = table != nullptr ? table : overlay_table_map();
    if (mapped == MAP_FAILED) {
        return -1;
    }
    int result = -1;
    if (overlay_table_lock(mapped) == 0) {
        result = overlay_table_peek(mapped, handle, out);
        overlay_table_unlock(mapped);
    }
    if (table == nullptr) {
        overlay_table_unmap(mapped);
    }
    return result;
}

}  // namespace zt
