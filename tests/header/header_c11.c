/* Compiled as strict C11: the header alone, and the layout seen from C. */
#include "zanthe.h"

#include <stddef.h>

_Static_assert(sizeof(overlay_entry) == 19320, "entry size seen from C");
_Static_assert(sizeof(overlay_table) == 1933112, "table size seen from C");
_Static_assert(offsetof(overlay_table, lock) == 1933064, "lock offset seen from C");

size_t zanthe_c11_entry_size(void) {
    return sizeof(overlay_entry);
}
size_t zanthe_c11_table_size(void) {
    return sizeof(overlay_table);
}
size_t zanthe_c11_text_offset(void) {
    return offsetof(overlay_entry, payload);
}
