// Handle arrays: priority-ordered lists of slot indexes within a slot
// budget, their removal and re-sorting, and the removal of a slot from every
// stream table.  The caller holds the main table lock.
#include <sys/mman.h>

#include <climits>
#include <cstring>

#include "registry/objects.hpp"
#include "registry/registry_internal.hpp"
#include "zanthe.h"

using namespace zanthe::registry;

namespace {

int32_t priority_of(const overlay_table *table, int8_t index) {
    return table->slots[index].entry.desc.priority;
}

// The capability record of one addition, read only when an image is
// weighed: the other overlays weigh 1 whatever it says.
class AdditionCaps {
  public:
    AdditionCaps() {
        // The settings load (and what it logs) happens at the first
        // addition of a process, as if the record were read every time.
        overlay_config_get_parsed_caps(nullptr);
    }
    int32_t image_weight() {
        if (!read_) {
            oc_get_overlay_caps(&caps_);
            read_ = true;
        }
        return caps_.slots_used_per_image;
    }

  private:
    overlay_caps caps_{};
    bool read_ = false;
};

// Budget an overlay takes in an array; a free slot counts as one.
int64_t weight_of(const overlay_table *table, int8_t index, AdditionCaps &caps) {
    const overlay_table_slot &slot = table->slots[index];
    if (slot.in_use != 0 &&
        (slot.entry.type == OVERLAY_TYPE_IMAGE || slot.entry.type == OVERLAY_TYPE_SCALABLE_IMAGE)) {
        return caps.image_weight();
    }
    return 1;
}

}  // namespace

extern "C" {

int _add_handle_to_array(overlay_table *table, int8_t slot_index, int8_t *array, int32_t budget) {
    // An index above 99 would name a slot past the end of the table.
    if (!is_slot_index(slot_index) || !is_mapped(table) || array == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    AdditionCaps caps;
    if (budget < 1) {
        return 0;
    }
    const int places = budget;

    // 64-bit sums: capability weights are configurable and must not overflow.
    const int64_t weight = weight_of(table, slot_index, caps);
    int64_t used = 0;
    for (int place = 0; place < places; ++place) {
        const int8_t held = array[place];
        if (held == slot_index) {
            return 0;
        }
        if (is_slot_index(held)) {
            used += weight_of(table, held, caps);
            if (used + weight > places) {
                return OVERLAY_ERR_NO_ROOM;
            }
        }
    }

    // Insert in priority order; on equal priority the newcomer goes first.
    int8_t carried = slot_index;
    for (int place = 0; place < places; ++place) {
        const int8_t held = array[place];
        if (!is_slot_index(held) || table->slots[held].in_use == 0) {
            array[place] = carried;
            return 0;
        }
        if (priority_of(table, carried) >= priority_of(table, held)) {
            array[place] = carried;
            carried = held;
        }
    }
    return 0;  // the lowest-priority overlay fell off the end
}

int _remove_handle_from_array(overlay_table *, int8_t slot_index, int8_t *array, int32_t places) {
    if (array == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    // Values outside 0..99 are empty places, never an overlay to remove.
    if (places < 1 || !is_slot_index(slot_index)) {
        return OVERLAY_ERR_BAD_HANDLE;
    }
    // Every handle array the registry keeps has 8 places: a larger count
    // would shift and write past its end.
    if (places > OVERLAY_HANDLE_ARRAY_SIZE) {
        places = OVERLAY_HANDLE_ARRAY_SIZE;
    }
    for (int place = 0; place < places; ++place) {
        if (array[place] == slot_index) {
            std::memmove(&array[place], &array[place + 1], places - 1 - place);
            array[places - 1] = -1;
            return 0;
        }
    }
    return OVERLAY_ERR_BAD_HANDLE;
}

void _remove_handle_from_streams(overlay_table *table, int8_t slot_index) {
    if (!is_mapped(table) || !is_slot_index(slot_index)) {
        return;
    }
    overlay_table_slot &slot = table->slots[slot_index];
    // Listed in no stream table: the walk below would visit nothing, and
    // listing "/dev/shm" under the lock costs more the more objects it holds.
    if (slot.stream_ref_count == 0) {
        return;
    }
    // Ends after the listed tables even when the count (written by any
    // process) never reaches 0.
    for_each_stream_table([&](int32_t, overlay_stream_table &shown) {
        // A registry removed under the call: the names may be the next
        // registry's tables by now (see show_in_stream).
        if (table_removed(*table)) {
            return false;
        }
        if (_remove_handle_from_array(table, slot_index, shown.handles,
                                      OVERLAY_HANDLE_ARRAY_SIZE) == 0) {
            ++shown.stream_version;
            --slot.stream_ref_count;
        }
        return slot.stream_ref_count != 0;
    });
    slot.stream_ref_count = 0;
}

int _overlay_entry_ok(const overlay_table_slot *slot, uint32_t filter) {
    if (slot == nullptr || slot->in_use == 0) {
        return 0;
    }
    const overlay_entry &entry = slot->entry;
    if (entry.desc.ignore_type_filter == 1) {
        return 1;
    }
    switch (entry.type) {
        case OVERLAY_TYPE_RAW:
            return (filter & OVERLAY_FILTER_RAW) != 0;
        case OVERLAY_TYPE_IMAGE:
        case OVERLAY_TYPE_SCALABLE_IMAGE:
            return (filter & OVERLAY_FILTER_IMAGES) != 0;
        case OVERLAY_TYPE_TEXT:
        case OVERLAY_TYPE_MODIFIABLE_TEXT:
        case OVERLAY_TYPE_COMPOSED:
            return (filter & OVERLAY_FILTER_TEXT) != 0;
        default:
            return 0;
    }
}

void _sort_handle_array(overlay_table *table, int8_t *array) {
    if (!is_mapped(table) || array == nullptr) {
        return;
    }
    for (int place = 1; place < OVERLAY_HANDLE_ARRAY_SIZE; ++place) {
        int8_t value = array[place];
        int32_t key = INT32_MIN;
        if (is_slot_index(value)) {
            key = priority_of(table, value);
        } else {
            value = -1;
            array[place] = -1;
        }
        // Shifting equal priorities too: a re-sort reverses a run of equals.
        int stop = place - 1;
        while (stop >= 0 && is_slot_index(array[stop]) && priority_of(table, array[stop]) <= key) {
            array[stop + 1] = array[stop];
            --stop;
        }
        array[stop + 1] = value;
    }
}

}  // extern "C"
