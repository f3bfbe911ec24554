// The repair pass after a dead lock owner.  A process killed inside a
// replacement or a destruction leaves the table as it was at that instant:
// an overlay listed twice, listed after its slot was freed, arrays out of
// order, a stream_ref_count that no longer counts the listings.
#include "registry/repair.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "common/log.hpp"
#include "driver/payloads.hpp"
#include "registry/objects.hpp"
#include "registry/registry_internal.hpp"

namespace zanthe::registry {

namespace {

enum class Kind { kSource, kChannel, kStream };

// The one array an overlay belongs to: its channel's source or channel-wide
// array, or the table of its stream.
struct Home {
    Kind kind;
    int32_t number;  // channel, or stream number
};

bool belongs(const overlay_table *table, int8_t index, Home home) {
    const overlay_table_slot &slot = table->slots[index];
    if (slot.in_use != 1) {
        return false;
    }
    const overlay_entry &entry = slot.entry;
    switch (home.kind) {
        case Kind::kSource:
            return entry.on_source != 0 && entry.channel == static_cast<uint32_t>(home.number);
        case Kind::kChannel:
            return entry.on_source == 0 && entry.stream == -1 &&
                   entry.channel == static_cast<uint32_t>(home.number);
        case Kind::kStream:
            // Stream -1 means every stream of the channel: never a stream table's.
            return entry.on_source == 0 && entry.stream != -1 && entry.stream == home.number;
    }
    return false;
}

// Keeps the places that name an overlay of this array, each once, in
// priority order (a stable sort: equal priorities keep their order), packed
// and followed by empty places.  Returns whether the array changed.
bool mend_array(const overlay_table *table, int8_t *array, Home home) {
    std::array<int8_t, OVERLAY_HANDLE_ARRAY_SIZE> kept{};
    int count = 0;
    for (int place = 0; place < OVERLAY_HANDLE_ARRAY_SIZE; ++place) {
        const int8_t held = array[place];
        if (!is_slot_index(held) || !belongs(table, held, home) ||
            std::find(kept.begin(), kept.begin() + count, held) != kept.begin() + count) {
            continue;
        }
        kept[count++] = held;
    }
    std::stable_sort(kept.begin(), kept.begin() + count, [table](int8_t a, int8_t b) {
        return table->slots[a].entry.desc.priority > table->slots[b].entry.desc.priority;
    });
    std::fill(kept.begin() + count, kept.end(), static_cast<int8_t>(-1));
    if (std::memcmp(array, kept.data(), kept.size()) == 0) {
        return false;
    }
    std::memcpy(array, kept.data(), kept.size());
    return true;
}

bool all_zero(const overlay_table_slot &slot) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&slot);
    return bytes[0] == 0 && std::memcmp(bytes, bytes + 1, sizeof slot - 1) == 0;
}

// The driver overlay a half-written slot names goes with it: the dead
// process was storing the entry of its new overlay, or destroying the entry
// and then the overlay, and nobody else names it.  An id that a slot in use
// names is that overlay's.
void destroy_driver_overlay_of(const overlay_table *table, const overlay_table_slot &half) {
    const overlay_entry &entry = half.entry;
    if (!zanthe::driver::is_kernel_id(entry.kernel_id) || entry.channel >= OVERLAY_MAX_CHANNELS) {
        return;
    }
    for (const overlay_table_slot &slot : table->slots) {
        if (&slot != &half && slot.in_use != 0 && slot.entry.kernel_id == entry.kernel_id) {
            return;
        }
    }
    o_destroy_overlay(oc_get_fd(static_cast<int32_t>(entry.channel)),
                      static_cast<uint32_t>(entry.kernel_id));
}

// A slot is free and all zeros, or in use with a type 1..6.  Destruction
// killed while zeroing leaves a free slot with bytes; creation killed
// between marking the slot and copying the entry leaves type 0.
unsigned clear_half_written_slots(overlay_table *table) {
    unsigned cleared = 0;
    for (overlay_table_slot &slot : table->slots) {
        const bool half_destroyed = slot.in_use == 0 && !all_zero(slot);
        const bool half_created = slot.in_use == 1 && (slot.entry.type < OVERLAY_TYPE_RAW ||
                                                       slot.entry.type > OVERLAY_TYPE_COMPOSED);
        if (half_destroyed || half_created) {
            destroy_driver_overlay_of(table, slot);
            std::memset(&slot, 0, sizeof slot);
            ++cleared;
        }
    }
    return cleared;
}

}  // namespace

RepairReport repair_after_owner_death(overlay_table *table) {
    RepairReport report;
    if (!is_mapped(table)) {
        return report;
    }
    report.slots = clear_half_written_slots(table);
    for (int32_t channel = 0; channel < OVERLAY_MAX_CHANNELS; ++channel) {
        report.arrays +=
            mend_array(table, table->source_handles[channel], {Kind::kSource, channel});
        report.arrays +=
            mend_array(table, table->channel_handles[channel], {Kind::kChannel, channel});
    }

    std::array<uint32_t, OVERLAY_MAX_HANDLES> listings{};
    // A table removed meanwhile finds the next registry's stream tables at
    // the names: they are not its to mend, nor its listings to count.
    if (table_removed(*table)) {
        return report;
    }
    for_each_stream_table([&](int32_t stream, overlay_stream_table &shown) {
        if (table_removed(*table)) {
            return false;
        }
        if (mend_array(table, shown.handles, {Kind::kStream, stream})) {
            ++report.arrays;
            ++shown.stream_version;
        }
        bool lists_any = false;
        for (const int8_t held : shown.handles) {
            if (is_slot_index(held)) {
                ++listings[held];
                lists_any = true;
            }
        }
        // Showing marks a table populated right after listing the first
        // overlay in it; the selection reads only populated tables.
        if (lists_any && shown.populated != 1) {
            shown.populated = 1;
            ++report.flags;
        }
        return true;
    });
    for (int index = 0; index < OVERLAY_MAX_HANDLES; ++index) {
        overlay_table_slot &slot = table->slots[index];
        if (slot.stream_ref_count != listings[index]) {
            slot.stream_ref_count = listings[index];
            ++report.counts;
        }
    }
    // Whatever the dead owner stored, every stream context reads it afresh.
    ++table->table_version;
    if (report.changed()) {
        ZLOG_WARN(
            "Table owner died while mutex locked; repaired %u handle arrays, %u "
            "reference counts, %u slots and %u stream tables\n",
            report.arrays, report.counts, report.slots, report.flags);
    }
    return report;
}

}  // namespace zanthe::registry
