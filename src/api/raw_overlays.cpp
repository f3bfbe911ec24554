// Raw overlays: creation with its wait for a busy driver, and updates that
// either move the driver overlay or replace it with a new one.
#include <unistd.h>

#include <cstring>

#include "api/api_internal.hpp"
#include "api/client_call.hpp"
#include "common/log.hpp"
#include "common/zeroed.hpp"
#include "driver/driver_overlay.hpp"
#include "driver/results.hpp"
#include "registry/locked_table.hpp"
#include "zanthe.h"

using zanthe::api::channel_fd;
using zanthe::driver::create_driver_overlay;
using zanthe::driver::CreatedOverlay;
using zanthe::driver::destroy_driver_overlay;
using zanthe::registry::LockedTable;
using zanthe::registry::TableMapping;

namespace {

constexpr unsigned kCreateAttempts = 100;
constexpr unsigned kCreateBackoffMicros = 600000;
// Rounds of an update that keeps finding the overlay changed by someone else
// between reading it and storing it.
constexpr int kUpdateRounds = 8;

// Fills a zeroed entry for a new raw overlay.
void fill_raw_entry(overlay_entry &entry, const overlay_desc &desc, uint32_t channel,
                    int32_t stream, uint32_t on_source) {
    entry.type = OVERLAY_TYPE_RAW;
    entry.width = desc.width;
    entry.height = desc.height;
    entry.channel = channel;
    entry.stream = stream;
    entry.on_source = on_source;
    entry.desc = desc;
}

struct CreateScratch {
    overlay_entry entry;     // the attempt, as the driver layer filled it
    overlay_entry pristine;  // the entry as built, for every new attempt
};

// Creates the driver overlay of a new entry, waiting while the driver is
// busy.  Only the driver layer's busy answer is waited for, so a refused
// argument never turns into 3 seconds of retries.
CreatedOverlay create_waiting(overlay_entry *entry, const overlay_entry &pristine) {
    for (unsigned failures = 0;;) {
        *entry = pristine;
        CreatedOverlay created = create_driver_overlay(*entry, channel_fd(pristine));
        if (created.made() || created.result == OVERLAY_ERR_INVALID_ARG) {
            return created;
        }
        created.result = OVERLAY_ERR_GENERAL;
        if (!created.busy || ++failures == kCreateAttempts) {
            return created;
        }
        usleep(kCreateBackoffMicros / failures);
    }
}

}  // namespace

extern "C" int overlay_create(overlay_desc *desc, uint32_t channel, int32_t stream,
                              uint32_t on_source) {
    if (desc == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    TableMapping table = zanthe::registry::map_main_table();
    if (!table.valid()) {
        ZLOG_ERR("Could not map table\n");
        return OVERLAY_ERR_GENERAL;
    }
    // Marked as soon as the table is there, whatever the creation gives.
    desc->user_buffer = 1;
    // The table refuses such a channel anyway; refusing it here spares the
    // driver an overlay that would only be destroyed again.
    if (channel >= OVERLAY_MAX_CHANNELS) {
        return OVERLAY_ERR_BAD_CHANNEL;
    }
    auto scratch = zanthe::make_zeroed<CreateScratch>();
    if (!scratch) {
        return OVERLAY_ERR_GENERAL;
    }
    overlay_entry &entry = scratch->entry;
    const overlay_entry &pristine = scratch->pristine;

    fill_raw_entry(scratch->pristine, *desc, channel, stream, on_source);
    const zanthe::api::ClientCallRecord record(table.get());
    CreatedOverlay created = create_waiting(&entry, pristine);
    if (!created.made()) {
        return created.result;
    }
    // Unless the table takes the entry, its driver overlay goes again.
    const int handle = zanthe::registry::create_locked(table.get(), entry);
    if (handle <= 0) {
        return handle;
    }
    created.overlay.keep();
    // The driver's buffer size, width and height go back to the caller.
    *desc = entry.desc;
    return handle;
}

extern "C" int _need_to_re_allocate(const overlay_desc *new_desc, const overlay_desc *stored) {
    // Exported: a missing description has nothing to re-allocate.
    if (new_desc == nullptr || stored == nullptr) {
        return 0;
    }
    return new_desc->width != stored->width || new_desc->height != stored->height ||
                   new_desc->format != stored->format ||
                   new_desc->buffer_count != stored->buffer_count
               ? 1
               : 0;
}

namespace {

struct UpdateScratch {
    overlay_entry seen;      // the entry as read under the first lock hold
    overlay_entry entry;     // what is to be stored
    overlay_entry previous;  // what the replacement took out
};

enum class Stored { kDone, kChanged };

// Stores a re-allocated entry under the second lock hold, unless the overlay
// is no longer what the first hold read: another process changed, replaced or
// destroyed it in between, and storing our copy would undo its change.
int store_unless_changed(overlay_table *table, int32_t handle, UpdateScratch &s, Stored *how) {
    LockedTable locked(table, handle);
    if (!locked.locked()) {
        return OVERLAY_ERR_GENERAL;
    }
    const overlay_table_slot *slot = locked.slot(handle);
    if (slot == nullptr) {
        return OVERLAY_ERR_BAD_HANDLE;
    }
    if (std::memcmp(&slot->entry, &s.seen, sizeof s.seen) != 0) {
        *how = Stored::kChanged;
        return OVERLAY_OK;
    }
    *how = Stored::kDone;
    zanthe::api::LeavingOverlay leaving(slot->entry.kernel_id);
    const int replaced = locked.replace(handle, s.entry, s.previous, 0);
    if (replaced == OVERLAY_OK) {
        leaving.left();  // destroyed by the caller
    }
    return replaced;
}

}  // namespace

extern "C" int overlay_update(int32_t handle, overlay_desc *desc) {
    if (desc == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    TableMapping table = zanthe::registry::map_main_table();
    if (!table.valid()) {
        return OVERLAY_ERR_GENERAL;
    }
    auto scratch = zanthe::make_zeroed<UpdateScratch>();
    if (!scratch) {
        return OVERLAY_ERR_GENERAL;
    }
    UpdateScratch &s = *scratch;
    // The entry stores the caller's description as given; the caller's own
    // copy is marked as a user buffer.
    const overlay_desc requested = *desc;

    for (int round = 0; round < kUpdateRounds; ++round) {
        const int peeked = zanthe::registry::peek_locked(table.get(), handle, s.seen);
        if (peeked != OVERLAY_OK) {
            return peeked;
        }
        const bool re_allocate = _need_to_re_allocate(&requested, &s.seen.desc) != 0;
        s.entry = s.seen;
        s.entry.desc = requested;
        desc->user_buffer = 1;
        s.entry.type = OVERLAY_TYPE_RAW;
        s.entry.width = requested.width;
        s.entry.height = requested.height;

        if (!re_allocate) {
            // The table keeps the previous description on this path.
            const int moved = oc_set_overlay_position(&s.entry, channel_fd(s.entry));
            if (moved != OVERLAY_OK && !zanthe::driver::move_failure_is_quiet(moved)) {
                ZLOG_ERR("Error when updating overlay position %d\n", moved);
            }
            return moved;
        }

        // The new driver overlay is ours alone until it is stored: when the
        // store does not happen, it goes and the old one and the entry stay.
        const zanthe::api::ClientCallRecord record(table.get());
        CreatedOverlay created = create_driver_overlay(s.entry, channel_fd(s.entry));
        if (!created.made()) {
            return created.result;
        }
        Stored how = Stored::kDone;
        const int stored = store_unless_changed(table.get(), handle, s, &how);
        if (stored != OVERLAY_OK) {
            return stored;
        }
        if (how == Stored::kChanged) {
            continue;  // read the changed overlay again and redo the update on it
        }
        created.overlay.keep();
        destroy_driver_overlay(s.previous);
        if (s.entry.on_source != 0 && s.entry.visible != 0) {
            oc_add_source_overlay(&s.entry);
        }
        return OVERLAY_OK;
    }
    return OVERLAY_ERR_GENERAL;
}
