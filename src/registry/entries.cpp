// Overlay entries in the main table: creation, copying out, replacement
// with its handle-array upkeep, destruction and lookup.  The caller has the
// table mapped and holds its lock.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "common/log.hpp"
#include "common/mapping_guard.hpp"
#include "registry/registry_internal.hpp"
#include "registry/table_mapping.hpp"
#include "zanthe.h"

using namespace zanthe::registry;

namespace {

// Drops, from place 0 on, places that name a slot no longer in use, so a
// destroyed overlay does not keep budget in a stream it never left.
void purge_stale_places(const overlay_table *table, int8_t *handles) {
    for (int place = 0; place < OVERLAY_HANDLE_ARRAY_SIZE; ++place) {
        // Each shift brings a -1 in at the end, so this ends within 8 rounds.
        for (int8_t held = handles[place]; is_slot_index(held) && table->slots[held].in_use == 0;
             held = handles[place]) {
            // The places behind move up by one: with slot 5 unused, 3, 5, 7, -1 becomes 3, 7, -1,
            // -1. The same place is then read again, because the index moved into it may be stale
            // as well.
            std::memmove(&handles[place], &handles[place + 1],
                         OVERLAY_HANDLE_ARRAY_SIZE - 1 - place);
            handles[OVERLAY_HANDLE_ARRAY_SIZE - 1] = -1;
        }
    }
}

// Shows a stream overlay in the stream table of its stream.
int show_in_stream(overlay_table *table, int8_t index, int32_t stream) {
    StreamTableMapping stream_table = map_stream_table(stream);
    if (!stream_table.valid()) {
        ++table->table_version;
        if (errno == ENOENT) {
            return OVERLAY_ERR_NO_STREAM;
        }
        // It exists but this process may not write it (made by another user
        // with a narrower mode, say): not a missing stream.
        ZLOG_ERR("Could not open the stream table of stream %d: %s\n", stream,
                 std::strerror(errno));
        return OVERLAY_ERR_GENERAL;
    }
    // Looked at once the stream table is mapped: a registry removed under
    // this call (marked before its tables' names go) may have a new stream
    // table at the name already, which must not list this table's slots.
    if (table_removed(*table)) {
        ++table->table_version;
        return OVERLAY_ERR_NO_STREAM;
    }
    overlay_stream_table *shown = stream_table.get();
    purge_stale_places(table, shown->handles);
    // An overlay hidden in place is still listed: showing it again must not
    // count the one listing twice.
    const bool listed = std::find(std::begin(shown->handles), std::end(shown->handles), index) !=
                        std::end(shown->handles);
    const int added = _add_handle_to_array(table, index, shown->handles, OVERLAY_HANDLE_ARRAY_SIZE);
    if (zanthe::guard::lost(shown)) {
        // Cut short meanwhile: the addition went to pages of this process.
        ++table->table_version;
        return OVERLAY_ERR_NO_STREAM;
    }
    if (added != 0) {
        stream_table.reset();
        ++table->table_version;
        return added;
    }
    if (shown->populated == 0) {
        shown->populated = 1;
        ++table->table_version;
    }
    ++shown->stream_version;
    if (!listed) {
        ++table->slots[index].stream_ref_count;
    }
    stream_table.reset();
    ++table->table_version;
    return 0;
}

// Zeroes a slot so that the kernel id goes last: a destroyer killed on the
// way leaves the slot half written with the id of the driver overlay it
// had still to destroy, which the repair after its death destroys.
void clear_slot(overlay_table_slot &slot) {
    constexpr size_t kAfterId = offsetof(overlay_entry, type);
    static_assert(offsetof(overlay_entry, kernel_id) == 0, "the kernel id comes first");
    std::memset(reinterpret_cast<unsigned char *>(&slot.entry) + kAfterId, 0,
                sizeof(overlay_entry) - kAfterId);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.in_use = 0;
    slot.stream_ref_count = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.entry.kernel_id = 0;
}

}  // namespace

extern "C" {

int overlay_table_create_overlay(overlay_table *table, const overlay_entry *entry) {
    if (!is_mapped(table) || entry == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (entry->type < OVERLAY_TYPE_RAW || entry->type > OVERLAY_TYPE_COMPOSED) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (entry->channel >= OVERLAY_MAX_CHANNELS) {
        return OVERLAY_ERR_BAD_CHANNEL;
    }
    for (int index = 0; index < OVERLAY_MAX_HANDLES; ++index) {
        overlay_table_slot &slot = table->slots[index];
        if (slot.in_use == 0) {
            // The entry first: a creator killed while copying leaves a free
            // slot with bytes, whose kernel id (the entry's first word) the
            // repair after its death destroys.
            std::memcpy(&slot.entry, entry, sizeof(overlay_entry));
            std::atomic_signal_fence(std::memory_order_seq_cst);
            slot.in_use = 1;
            ++table->table_version;
            return index + 1;
        }
    }
    ZLOG_ERR("No more handles available.\n");
    return OVERLAY_ERR_NO_HANDLES;
}

int overlay_table_destroy_overlay(overlay_table *table, int32_t handle) {
    if (!is_mapped(table)) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (!is_handle(handle)) {
        ZLOG_ERR("Not a valid handle (was %d)\n", handle);
        return OVERLAY_ERR_BAD_HANDLE;
    }
    const auto index = static_cast<int8_t>(handle - 1);
    overlay_table_slot &slot = table->slots[index];
    if (slot.stream_ref_count != 0) {
        _remove_handle_from_streams(table, index);
    }
    clear_slot(slot);
    bool listed = false;
    for (int channel = 0; channel < OVERLAY_MAX_CHANNELS; ++channel) {
        listed |= _remove_handle_from_array(table, index, table->source_handles[channel],
                                            OVERLAY_HANDLE_ARRAY_SIZE) == 0;
        listed |= _remove_handle_from_array(table, index, table->channel_handles[channel],
                                            OVERLAY_HANDLE_ARRAY_SIZE) == 0;
    }
    if (listed) {
        ++table->table_version;
    }
    return 0;
}

overlay_table_slot *overlay_table_get_entry(overlay_table *table, int32_t handle) {
    if (!is_mapped(table) || !is_handle(handle)) {
        return nullptr;
    }
    // The slot is returned even when it is not in use, so callers have to check in_use themselves,
    // as overlay_table_peek does.
    return &table->slots[handle - 1];
}

int overlay_table_peek(overlay_table *table, int32_t handle, overlay_entry *out) {
    if (!is_mapped(table) || out == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    const overlay_table_slot *slot = overlay_table_get_entry(table, handle);
    if (slot == nullptr || slot->in_use != 1) {
        return OVERLAY_ERR_BAD_HANDLE;
    }
    std::memcpy(out, &slot->entry, sizeof(overlay_entry));
    return 0;
}

int overlay_table_update_overlay(overlay_table *table, int32_t handle, const overlay_entry *entry,
                                 overlay_entry *previous, uint32_t in_place) {
    if (!is_mapped(table) || entry == nullptr || previous == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (!is_handle(handle) || table->slots[handle - 1].in_use == 0) {
        return OVERLAY_ERR_BAD_HANDLE;
    }
    const auto index = static_cast<int8_t>(handle - 1);
    overlay_table_slot &slot = table->slots[index];
    // Saved before the slot is overwritten: the comparison of visibility below needs the old
    // entry, and so does a caller that has to release what it named.
    std::memcpy(previous, &slot.entry, sizeof(overlay_entry));
    // memmove: callers may pass the stored entry itself.
    std::memmove(&slot.entry, entry, sizeof(overlay_entry));
    // From here on only the stored copy is read.
    const overlay_entry &stored = slot.entry;

    // An in-place replacement changes neither the version nor the arrays. Only the value 1 selects
    // it; other values take the full path.
    if (in_place == 1) {
        return 0;
    }
    // The arrays still fit when the visibility is unchanged, but the contents may differ, so the
    // version goes up.
    if (stored.visible == previous->visible) {
        ++table->table_version;
        return 0;
    }
    const bool channel_ok = stored.channel < OVERLAY_MAX_CHANNELS;
    if (stored.visible == 0) {
        // Nothing outside the 16 channels' arrays can list the overlay.
        if (stored.on_source != 0) {
            if (channel_ok) {
                _remove_handle_from_array(table, index, table->source_handles[stored.channel],
                                          OVERLAY_HANDLE_ARRAY_SIZE);
            }
        } else {
            // An overlay off the source can be listed in stream tables or in its channel's array,
            // so both are cleared.
            _remove_handle_from_streams(table, index);
            if (channel_ok) {
                _remove_handle_from_array(table, index, table->channel_handles[stored.channel],
                                          OVERLAY_HANDLE_ARRAY_SIZE);
            }
        }
        ++table->table_version;
        return 0;
    }
    if (stored.on_source != 0) {
        ++table->table_version;
        if (!channel_ok) {
            return OVERLAY_ERR_BAD_CHANNEL;
        }
        return _add_handle_to_array(table, index, table->source_handles[stored.channel],
                                    OVERLAY_HANDLE_ARRAY_SIZE);
    }
    // Stream -1 names no single stream, so the overlay is listed in its channel's array instead of
    // a stream table.
    if (stored.stream == -1) {
        ++table->table_version;
        if (!channel_ok) {
            return OVERLAY_ERR_BAD_CHANNEL;
        }
        const int added = _add_handle_to_array(table, index, table->channel_handles[stored.channel],
                                               OVERLAY_HANDLE_ARRAY_SIZE);
        if (added == 0) {
            ++table->table_version;
        }
        return added;
    }
    return show_in_stream(table, index, stored.stream);
}

int overlay_table_find_handle_by_kernel_id(overlay_table *table, int32_t kernel_id) {
    if (!is_mapped(table)) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    for (int index = 0; index < OVERLAY_MAX_HANDLES; ++index) {
        const overlay_table_slot &slot = table->slots[index];
        // The in_use test matters for a kernel id of 0, which a zeroed free slot would otherwise
        // match.
        if (slot.in_use != 0 && slot.entry.kernel_id == kernel_id) {
            return index + 1;
        }
    }
    return OVERLAY_ERR_BAD_HANDLE;
}

void overlay_print_table_entry(const overlay_entry *) {}

}  // extern "C"
