// Text overlays: creation, update and destruction of texts kept in the
// shared table, and the one-shot expansion of text modifiers.
#include <glib.h>
#include <sys/mman.h>
#include <sys/time.h>

#include <cstring>
#include <memory>

#include "api/client_call.hpp"
#include "common/log.hpp"
#include "common/zeroed.hpp"
#include "config/font_limits.hpp"
#include "driver/driver_overlay.hpp"
#include "driver/results.hpp"
#include "overlays/text_drawing.hpp"
#include "overlays/text_formatter.hpp"
#include "overlays/text_resources.hpp"
#include "registry/locked_table.hpp"
#include "zanthe.h"

// Creates and updates text overlays in the shared table. Both paths check the font size, map the
// table, expand the template and lay it out in a 4-bit render context; for overlays on the source
// they also draw into a new driver overlay before the entry is stored. A local DriverOverlay owns
// that new overlay until the table has accepted the entry, so an earlier return destroys it and
// keep() ends the ownership. An update works on a private copy of the entry and may skip the
// drawing when only the position can have changed.
static_assert(offsetof(phrasemill_context, local_time) == 112, "formatter time-zone member");

namespace {

using zanthe::RenderContext;
using zanthe::Shape;
using zanthe::driver::DriverOverlay;
using zanthe::registry::TableMapping;
using zanthe::text::DrawStep;
using zanthe::text::load_text_desc;
using zanthe::text::store_text_desc;

// Modifiable texts are drawn again by the encoder side at every frame.
bool holds_modifier(const overlay_text_desc &text_desc) {
    // Scrolling alone makes a text modifiable, even without a '#' or '%' in it.
    if (text_desc.scroll_speed != 0) {
        return true;
    }
    // Only the characters before the terminator count: a '%' left over behind the zero byte does
    // not make the text modifiable. A full field without a terminator is searched to its 512th
    // byte.
    const size_t length = strnlen(text_desc.text, OVERLAY_TEXT_SIZE);
    return std::memchr(text_desc.text, '#', length) != nullptr ||
           std::memchr(text_desc.text, '%', length) != nullptr;
}

// Expands, splits and lays out a text; logs as the creation and update do.
bool lay_out(const char *function, glyphcast_context *context, const char *text_template,
             int32_t font_size, char (&expanded)[OVERLAY_TEXT_SIZE], Shape &shape) {
    _expand_text(expanded, text_template);
    bool split = false;
    shape = zanthe::text::shape_text(context, expanded, font_size, function, &split);
    if (!split) {
        return false;  // logged by the split
    }
    if (!shape || shape->text_width < 0 || shape->text_height < 0) {
        ZLOG_ERR("Failed to create shape\n");
        return false;
    }
    return true;
}

// Makes the driver overlay of a source text and draws the text into it.
// Returns 0, or the call's failure; on failure the overlay is destroyed.
int make_source_overlay(overlay_entry &entry, const overlay_text_desc &text_desc,
                        glyphcast_context *context, glyphcast_shape *shape,
                        DriverOverlay &driver_overlay, bool submit_result_returned) {
    zanthe::text::TextOverlay made = zanthe::text::make_text_overlay(
        entry, oc_get_fd(static_cast<int32_t>(entry.channel)), text_desc, context, shape);
    if (!made.made()) {
        return made.created;
    }
    switch (made.drawn.step) {
        case DrawStep::kDone:
            driver_overlay = std::move(made.overlay);
            return 0;
        case DrawStep::kNoBuffer:
            ZLOG_ERR("Could not map overlay buffer\n");
            return OVERLAY_ERR_GENERAL;
        case DrawStep::kRender:
            ZLOG_ERR("Could not render text\n");
            return OVERLAY_ERR_GENERAL;
        case DrawStep::kSubmit:
            ZLOG_ERR("Error when submitting overlay buffer\n");
            return submit_result_returned ? made.drawn.submit_result : OVERLAY_ERR_GENERAL;
    }
    return OVERLAY_ERR_GENERAL;
}

int text_create(overlay_text_desc *text_desc, uint32_t channel, int32_t stream,
                uint32_t on_source) {
    if (text_desc == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    overlay_caps caps{};
    oc_get_overlay_caps(&caps);
    if (!zanthe::config::font_size_allowed(caps, text_desc->font_size)) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (!caps.scrolling_text_supported && text_desc->scroll_speed != 0) {
        ZLOG_ERR(
            "Unable to create overlay with scroll speed, not support on "
            "platform\n");
        return OVERLAY_ERR_INVALID_ARG;
    }
    const TableMapping table = zanthe::registry::map_main_table();
    if (!table.valid()) {
        ZLOG_ERR("Could not map table\n");
        return OVERLAY_ERR_GENERAL;
    }
    RenderContext context(GLYPHCAST_FORMAT_PAL4);
    if (!context) {
        ZLOG_ERR("Could not init render context\n");
        return OVERLAY_ERR_GENERAL;
    }
    char expanded[OVERLAY_TEXT_SIZE] = {};
    Shape shape;
    if (!lay_out("overlay_text_create", context.get(), text_desc->text, text_desc->font_size,
                 expanded, shape)) {
        return OVERLAY_ERR_GENERAL;
    }
    std::unique_ptr<overlay_entry> entry = zanthe::zeroed_entry();
    if (!entry) {
        return OVERLAY_ERR_GENERAL;
    }
    text_desc->desc.user_buffer = 0;
    store_text_desc(*entry, *text_desc);
    entry->desc.width = static_cast<uint32_t>(shape.get()->text_width);
    entry->desc.height = static_cast<uint32_t>(shape.get()->text_height);
    entry->desc.buffer_count = 1;
    entry->type = holds_modifier(*text_desc) ? OVERLAY_TYPE_MODIFIABLE_TEXT : OVERLAY_TYPE_TEXT;
    entry->channel = channel;
    entry->stream = stream;
    entry->on_source = on_source;

    const zanthe::api::ClientCallRecord record(table.get());
    DriverOverlay driver_overlay;
    if (on_source != 0) {
        const int made = make_source_overlay(*entry, *text_desc, context.get(), shape.get(),
                                             driver_overlay, false);
        if (made != 0) {
            return made;
        }
    }

    const int handle = zanthe::registry::create_locked(table.get(), *entry);
    if (handle <= 0) {
        ZLOG_ERR("Overlay was not added to table\n");
        return handle;  // the driver overlay goes with driver_overlay
    }
    driver_overlay.keep();

    load_text_desc(*text_desc, *entry);
    oc_print_overlay_color(text_desc->colors[0]);
    oc_print_overlay_color(text_desc->colors[1]);
    oc_print_overlay_color(text_desc->colors[2]);
    oc_print_overlay(expanded);
    return handle;
}

// Whether the stored text would be drawn exactly as the new description asks.
bool same_drawing(const overlay_text_part &stored, const overlay_text_desc &text_desc) {
    // strncmp stops at the terminator, so differing bytes behind it do not force a redraw, and the
    // limit covers a full field that has none.
    return stored.colors[0] == text_desc.colors[0] && stored.colors[1] == text_desc.colors[1] &&
           stored.colors[2] == text_desc.colors[2] && stored.font_size == text_desc.font_size &&
           std::strncmp(stored.text, text_desc.text, OVERLAY_TEXT_SIZE) == 0;
}

// Channel, stream and source flag never change after creation: an entry
// with others is another overlay.
bool same_home(const overlay_entry &stored, const overlay_entry &read) {
    return stored.channel == read.channel && stored.stream == read.stream &&
           stored.on_source == read.on_source;
}

// Takes the caller's description into the entry read from the table, with
// the type its text asks for.  True when the text must be drawn again: a
// modifiable text always is (by whoever shows it), a static one when it
// would look different.
bool take_new_text(overlay_entry &entry, const overlay_text_desc &text_desc) {
    bool redraw = true;
    if (holds_modifier(text_desc)) {
        entry.type = OVERLAY_TYPE_MODIFIABLE_TEXT;
    } else {
        entry.type = OVERLAY_TYPE_TEXT;
        redraw = !same_drawing(entry.payload.text, text_desc);
    }
    store_text_desc(entry, text_desc);
    return redraw;
}

// An update that changes only the position: a source overlay is moved in
// the driver (a stream text is placed by each stream itself).  0, or the
// move's failure.
int move_text(const overlay_entry &entry) {
    if (entry.on_source == 0) {
        return 0;
    }
    const int moved =
        oc_set_overlay_position(&entry, oc_get_fd(static_cast<int32_t>(entry.channel)));
    if (moved != 0 && !zanthe::driver::move_failure_is_quiet(moved)) {
        ZLOG_ERR("Error when updating overlay position %d\n", moved);
    }
    return moved;
}

// Lays the text out anew (the stored size follows the new shape) and, for a
// source overlay, makes and draws the driver overlay that is to replace its
// current one; `new_overlay` owns it.  0, or the update's failure.  The
// render context and the shape are this step's own.
int redraw_text(overlay_entry &entry, overlay_text_desc &text_desc, DriverOverlay &new_overlay) {
    RenderContext context(GLYPHCAST_FORMAT_PAL4);
    if (!context) {
        return OVERLAY_ERR_GENERAL;
    }
    char expanded[OVERLAY_TEXT_SIZE] = {};
    Shape shape;
    if (!lay_out("overlay_text_update", context.get(), text_desc.text, text_desc.font_size,
                 expanded, shape)) {
        return OVERLAY_ERR_GENERAL;
    }
    text_desc.desc.user_buffer = 0;
    entry.desc.user_buffer = 0;
    entry.desc.width = static_cast<uint32_t>(shape.get()->text_width);
    entry.desc.height = static_cast<uint32_t>(shape.get()->text_height);
    entry.desc.buffer_count = 1;
    if (entry.on_source == 0) {
        return 0;
    }
    return make_source_overlay(entry, text_desc, context.get(), shape.get(), new_overlay, true);
}

// An in-place update queues its position in the history ring.
void push_position(overlay_desc &desc) {
    // The index comes from the caller: a value outside the ring starts it again.
    uint32_t index = desc.position_history_index;
    if (index >= OVERLAY_POSITION_HISTORY) {
        index = 0;
    }
    desc.position_history[index] = desc.position;
    desc.position_history_index = (index + 1) % OVERLAY_POSITION_HISTORY;
}

// Stores the updated entry under the lock; the entry it replaced goes to
// `replaced`.  The entry was read before drawing, without the lock held
// since: another process may have shown or hidden the overlay meanwhile, and
// its visibility is what the handle arrays now say.  An overlay destroyed
// meanwhile, its slot perhaps given to another overlay, is not stored over:
// that would list the other one where it does not belong.
int store_text_entry(const TableMapping &table, int32_t handle, overlay_entry &entry,
                     overlay_entry &replaced, uint32_t in_place) {
    zanthe::registry::LockedTable locked(table, handle);
    if (!locked.locked()) {
        return OVERLAY_ERR_GENERAL;
    }
    const overlay_table_slot *slot = locked.slot(handle);
    if (slot == nullptr || !same_home(slot->entry, entry)) {
        return OVERLAY_ERR_BAD_HANDLE;
    }
    entry.visible = slot->entry.visible;
    // A stream text makes no driver overlay here: the entry keeps the one
    // the slot names now.  The overlay read may have been destroyed and the
    // slot given to another of the same home meanwhile; storing the kernel
    // id read would name a destroyed driver overlay, whose id the driver
    // hands to the next overlay made (an encoder's, say).
    if (entry.on_source == 0) {
        entry.kernel_id = slot->entry.kernel_id;
    }
    // A source text redrawn into a new driver overlay lets go of its old one.
    zanthe::api::LeavingOverlay leaving(
        entry.kernel_id != slot->entry.kernel_id ? slot->entry.kernel_id : 0);
    const int stored = locked.replace(handle, entry, replaced, in_place);
    if (stored == OVERLAY_OK) {
        leaving.left();  // destroyed by the caller
    }
    return stored;
}

// After a source overlay was stored redrawn: its new driver overlay is the
// one in force, the one the replaced entry named goes, and the new one is
// shown in the source picture when the overlay is visible.  A move made no
// new overlay and changes nothing here.
void put_new_overlay_in_force(const overlay_entry &entry, const overlay_entry &replaced,
                              DriverOverlay &new_overlay) {
    if (!new_overlay.owned()) {
        return;
    }
    new_overlay.keep();
    zanthe::driver::destroy_driver_overlay(replaced);
    if (entry.visible != 0) {
        oc_add_source_overlay(&entry);
    }
}

int text_update(int32_t handle, overlay_text_desc *text_desc, uint32_t in_place) {
    if (text_desc == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    if (!zanthe::config::font_size_allowed(text_desc->font_size)) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    const TableMapping table = zanthe::registry::map_main_table();
    if (!table.valid()) {
        return OVERLAY_ERR_GENERAL;
    }
    std::unique_ptr<overlay_entry> entry = zanthe::zeroed_entry();
    std::unique_ptr<overlay_entry> replaced = zanthe::zeroed_entry();
    if (!entry || !replaced) {
        return OVERLAY_ERR_GENERAL;
    }
    const int peeked = zanthe::registry::peek_locked(table.get(), handle, *entry);
    if (peeked != 0) {
        return peeked;
    }

    // Until it is stored, a new driver overlay is destroyed with its owner.
    const zanthe::api::ClientCallRecord record(table.get());
    DriverOverlay new_overlay;
    const int prepared = take_new_text(*entry, *text_desc)
                             ? redraw_text(*entry, *text_desc, new_overlay)
                             : move_text(*entry);
    if (prepared != 0) {
        return prepared;
    }
    if (in_place == 1) {
        push_position(entry->desc);
    }
    const int stored = store_text_entry(table, handle, *entry, *replaced, in_place);

    // A stream overlay's caller learns what was stored (or tried), a source
    // overlay's only what was.
    if (entry->on_source != 0) {
        if (stored != 0) {
            return stored;
        }
        put_new_overlay_in_force(*entry, *replaced, new_overlay);
    }
    load_text_desc(*text_desc, *entry);
    return stored;
}

}  // namespace

extern "C" {

void _expand_text(char *dest, const char *text_template) {
    if (dest == nullptr) {
        return;
    }
    // Templates are at most 512 bytes and need not be terminated when full.
    char bounded[OVERLAY_TEXT_SIZE + 1] = {};
    // A null template is treated as an empty one, because `bounded` starts out zeroed.
    if (text_template != nullptr) {
        std::memcpy(bounded, text_template, strnlen(text_template, OVERLAY_TEXT_SIZE));
    }
    zanthe::FormatterContext formatter;
    // Without a formatter the template is passed on as it is, with its modifiers unexpanded, and
    // cut to fit the destination with its terminator.
    if (!formatter) {
        g_strlcpy(dest, bounded, OVERLAY_TEXT_SIZE);
        return;
    }
    struct timeval now = {};
    gettimeofday(&now, nullptr);
    formatter.get()->local_time = 1;
    formatstring(dest, OVERLAY_TEXT_SIZE, bounded, formatter.get(), &now);
}

int overlay_text_create(overlay_text_desc *text_desc, uint32_t channel, int32_t stream,
                        uint32_t on_source) {
    return text_create(text_desc, channel, stream, on_source);
}

int overlay_text_update(int32_t handle, overlay_text_desc *text_desc, uint32_t in_place) {
    return text_update(handle, text_desc, in_place);
}

int overlay_text_destroy(int32_t handle) {
    return overlay_destroy(handle);
}

}  // extern "C"
