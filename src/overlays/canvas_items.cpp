// Edits of the texts of a composed canvas.  Each edit holds the table lock
// from copying the canvas out to storing it back, so concurrent edits from
// several processes never lose one another (two adds get different ids).
#include <syslog.h>

#include <cstring>

#include "common/log.hpp"
#include "common/zeroed.hpp"
#include "config/font_limits.hpp"
#include "registry/locked_table.hpp"
#include "zanthe.h"

namespace {

using zanthe::registry::MappedLockedTable;

constexpr uint32_t kStore = 0;
constexpr uint32_t kStoreInPlace = 1;

// What an edit logs (after the prefix) when the table cannot be mapped or
// the canvas read.
struct EditMessages {
    const char *map_failed = nullptr;
    int map_priority = LOG_ERR;
    const char *peek_failed = nullptr;  // at warning priority
};

bool valid_id(int32_t id) {
    return id >= 1 && id <= MAX_NBR_COMPOSED_OVERLAYS;
}

// The renderer reads an item's text as a C string: one without a zero byte
// inside its 512 bytes would be read past its end.
bool text_is_bounded(const overlay_composed_text &item) {
    return std::memchr(item.text, '\0', sizeof item.text) != nullptr;
}

// Maps the table, copies the canvas out under the lock, lets `change` edit
// the copy and stores it before unlocking.  `change` returns 0 to store, or
// the result to give without storing.
template <typename Change>
int edit_canvas(int32_t handle, const EditMessages &messages, uint32_t in_place, Change &&change) {
    auto entry = zanthe::zeroed_entry();
    auto replaced = zanthe::zeroed_entry();
    if (!entry || !replaced) {
        return OVERLAY_ERR_GENERAL;
    }
    MappedLockedTable mapped;
    if (!mapped.mapped()) {
        if (messages.map_failed != nullptr) {
            ZLOG(messages.map_priority, "%s", messages.map_failed);
        }
        return OVERLAY_ERR_GENERAL;
    }
    zanthe::registry::LockedTable &table = mapped.table();
    if (!table.locked()) {
        return OVERLAY_ERR_GENERAL;
    }
    int result = table.peek(handle, *entry);
    // Item edits on another kind of overlay would overwrite its own payload.
    if (result == 0 && entry->type != OVERLAY_TYPE_COMPOSED) {
        result = OVERLAY_ERR_BAD_HANDLE;
    }
    if (result != 0) {
        if (messages.peek_failed != nullptr) {
            ZLOG_WARN("%s", messages.peek_failed);
        }
        return result;
    }
    result = change(entry->payload.composed);
    if (result != 0) {
        return result;
    }
    return table.replace(handle, *entry, *replaced, in_place);
}

// An item a caller may store: its font size within the limits, its text
// ending inside its field.
int check_item(const overlay_composed_text *item) {
    if (item == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (!zanthe::config::font_size_allowed(item->font_size)) {
        ZLOG_ERR("Invalid font size: %d\n", item->font_size);
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (!text_is_bounded(*item)) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    return 0;
}

}  // namespace

extern "C" {

int overlay_composed_add_text(int32_t handle, const overlay_composed_text *item) {
    if (const int refused = check_item(item); refused != 0) {
        return refused;
    }
    EditMessages messages;
    messages.map_failed = "Could not map table\n";
    int id = 0;
    const int result =
        edit_canvas(handle, messages, kStore, [&](overlay_composed_part &canvas) -> int {
            for (int i = 0; i < MAX_NBR_COMPOSED_OVERLAYS; ++i) {
                if ((canvas.item_used[i] & 1) == 0) {
                    canvas.items[i] = *item;
                    canvas.item_used[i] = 1;
                    id = i + 1;
                    return 0;
                }
            }
            ZLOG_ERR("Unable to add more than MAX_NBR_COMPOSED_OVERLAYS overlays\n\n");
            return OVERLAY_ERR_GENERAL;
        });
    return result == 0 ? id : result;
}

int overlay_composed_remove_text(int32_t handle, int32_t id) {
    if (!valid_id(id)) {
        return OVERLAY_ERR_GENERAL;
    }
    EditMessages messages;
    messages.peek_failed = "Unable to peek table\n";
    // The item's bytes and visibility stay: a later add into this place
    // shows at once when the removed text was visible.
    return edit_canvas(handle, messages, kStore, [&](overlay_composed_part &canvas) {
        canvas.item_used[id - 1] = 0;
        return 0;
    });
}

int overlay_composed_update_text(int32_t handle, int32_t id, const overlay_composed_text *item) {
    if (!valid_id(id)) {
        return OVERLAY_ERR_GENERAL;
    }
    if (const int refused = check_item(item); refused != 0) {
        return refused;
    }
    EditMessages messages;
    messages.map_failed = "Unable to map table\n";
    messages.map_priority = LOG_WARNING;
    messages.peek_failed = "Unable to peek table\n";
    return edit_canvas(handle, messages, kStoreInPlace, [&](overlay_composed_part &canvas) -> int {
        if ((canvas.item_used[id - 1] & 1) == 0) {
            ZLOG_ERR("Failed to update, overlay does not exist\n");
            return OVERLAY_ERR_GENERAL;
        }
        canvas.items[id - 1] = *item;
        return 0;
    });
}

int overlay_composed_set_overlay_visibility(int32_t handle, int32_t id, bool visible) {
    if (!valid_id(id)) {
        return OVERLAY_ERR_GENERAL;
    }
    return edit_canvas(handle, EditMessages{}, kStoreInPlace, [&](overlay_composed_part &canvas) {
        canvas.item_visible[id - 1] = visible ? 1 : 0;
        return 0;
    });
}

int overlay_composed_get_nbr_overlays(int32_t handle) {
    auto entry = zanthe::zeroed_entry();
    if (!entry) {
        return OVERLAY_ERR_GENERAL;
    }
    const zanthe::registry::TableMapping table = zanthe::registry::map_main_table();
    if (!table.valid()) {
        return OVERLAY_ERR_GENERAL;
    }
    {
        const zanthe::registry::LockedTable locked(table);
        if (!locked.locked()) {
            return OVERLAY_ERR_GENERAL;
        }
        if (locked.peek(handle, *entry) != 0) {
            return 0;
        }
    }
    if (entry->type != OVERLAY_TYPE_COMPOSED) {
        return 0;
    }
    int used = 0;
    for (const uint8_t flag : entry->payload.composed.item_used) {
        used += flag & 1;
    }
    return used;
}

}  // extern "C"
