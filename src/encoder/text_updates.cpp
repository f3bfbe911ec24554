// The per-frame pass over a stream's texts: texts follow their shared
// position and visibility; modifiable texts are expanded for the frame's time,
// drawn again only when that changes what they show, moved to a new kernel
// overlay when the drawn area changes, placed, and scrolled.
//
// Shared entries are copied once per text slot and frame and are hostile
// input: ring indexes, areas and positions from them are bounded here.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "common/log.hpp"
#include "driver/buffer_lease.hpp"
#include "driver/driver_overlay.hpp"
#include "driver/results.hpp"
#include "encoder/context_state.hpp"
#include "encoder/encoder_internal.hpp"
#include "encoder/scrolling.hpp"
#include "glyphcast.h"
#include "overlays/text_drawing.hpp"
#include "overlays/text_resources.hpp"
#include "phrasemill.h"
#include "registry/handles.hpp"
#include "registry/locked_table.hpp"
#include "zanthe.h"

namespace {

using zanthe::Shape;
using zanthe::driver::BufferLease;
using zanthe::driver::DriverOverlay;
using zanthe::encoder::kLocalSlots;
using zanthe::encoder::text_desc_of;

constexpr uint32_t kRing = OVERLAY_POSITION_HISTORY;
constexpr size_t kTextBytes = OVERLAY_TEXT_SIZE;

// What one pass has to do once every slot is handled.
struct PassFlags {
    bool map_dirty = false;    // the visible map must be written again
    bool ids_changed = false;  // an overlay id slot of the request was rewritten
    bool scrolled = false;     // a scrolling text was moved
};

bool positions_differ(const overlay_position &a, const overlay_position &b) {
    return std::memcmp(&a, &b, sizeof a) != 0;
}

bool has_timestamp(const overlay_position &position) {
    return position.timestamp[0] != 0 || position.timestamp[1] != 0;
}

// Copies the shared entry of `handle` under the lock; false when the lock
// cannot be taken or the handle names no live overlay.
bool take_shared_entry(overlay_table *table, int32_t handle, overlay_entry &shared) {
    return zanthe::registry::peek_locked(table, handle, shared) == 0;
}

void take_visibility(overlay_entry &local, const overlay_entry &shared, PassFlags &flags) {
    if (local.visible != shared.visible) {
        local.visible = shared.visible;
        flags.map_dirty = true;
    }
}

// A text the stream drew for itself follows its shared position: queued
// positions are replayed in ring order, at most one ring's worth a frame.
void follow_text(const overlay_stream_context &context, overlay_entry &local,
                 const overlay_entry &shared, PassFlags &flags) {
    const overlay_desc &from = shared.desc;
    overlay_desc &to = local.desc;
    if (has_timestamp(from.position)) {
        const uint32_t target = from.position_history_index;
        if (target >= kRing) {
            return;  // no ring place: nothing to replay
        }
        if (to.position_history_index >= kRing) {
            to.position_history_index = target;
        }
        for (uint32_t replayed = 0; to.position_history_index != target && replayed < kRing;
             ++replayed) {
            const overlay_position &queued = from.position_history[to.position_history_index];
            to.position = queued;
            to.position_history_index = (to.position_history_index + 1) % kRing;
            oc_set_overlay_position_ts(&local, context.fd, queued.timestamp[0],
                                       queued.timestamp[1]);
        }
    } else if (positions_differ(from.position, to.position)) {
        to.position = from.position;
        oc_set_overlay_position(&local, context.fd);
    }
    take_visibility(local, shared, flags);
}

// The template expanded for the frame's time, or as written without a
// formatter.  The template is read within its 512 bytes.
void expand(const overlay_text_desc &text, const text_modifier_args *args,
            char (&out)[kTextBytes]) {
    std::memset(out, 0, sizeof out);
    if (args != nullptr && args->formatter != nullptr) {
        formatstring(out, sizeof out, text.text, args->formatter, args->time);
        out[kTextBytes - 1] = '\0';
        return;
    }
    const size_t length = strnlen(text.text, kTextBytes - 1);
    std::memcpy(out, text.text, length);
}

// A new kernel overlay for a modifiable text whose drawn area changed.  Until
// it is committed it is destroyed with its owner, and the local copy gets
// back the size and the kernel id of the overlay that stays in force.
class Replacement {
  public:
    explicit Replacement(overlay_entry &local) : local_(local) {
        std::memcpy(saved_, &local_, sizeof saved_);
    }
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;
    ~Replacement() {
        if (!committed_) {
            overlay_.reset();
            std::memcpy(&local_, saved_, sizeof saved_);
        }
    }

    // Owns the overlay the local copy names now.
    void adopt(int fd) { overlay_ = DriverOverlay::of_entry(local_, fd); }
    void commit() {
        overlay_.keep();
        committed_ = true;
    }

  private:
    overlay_entry &local_;
    // The entry's own fields and its description: everything the creation
    // and the set-up before it change.
    unsigned char saved_[offsetof(overlay_entry, payload)];
    DriverOverlay overlay_;
    bool committed_ = false;
};

// A modifiable text's expansion laid out at the stream's size.
struct LaidOut {
    Shape shape;
    uint32_t width = 0;  // text size of the shape
    uint32_t height = 0;
    uint32_t area = 0;
};

// Lays the expansion out; false (logged) when the shape cannot be drawn:
// none, an empty one, or one whose area does not fit the context's record.
bool lay_out(const overlay_stream_context &context, const o_modifiable_text_context &text,
             const overlay_text_desc &desc, const char *expansion, LaidOut &out) {
    out.shape.reset(_text_to_shape(text.render_context, expansion, desc.font_size,
                                   desc.font_size_mode, context.width, context.height));
    const glyphcast_shape *shape = out.shape.get();
    if (shape == nullptr || shape->text_width <= 0 || shape->text_height <= 0 ||
        uint64_t{static_cast<uint32_t>(shape->text_width)} *
                static_cast<uint32_t>(shape->text_height) >
            UINT32_MAX) {
        ZLOG_ERR("Failed to create shape\n");
        return false;
    }
    out.width = static_cast<uint32_t>(shape->text_width);
    out.height = static_cast<uint32_t>(shape->text_height);
    out.area = out.width * out.height;
    return true;
}

// Whether the shape needs another overlay than the one in force: there is
// none yet, or the drawn area changed.  A shape of the same area but another
// width would be drawn with rows of another length than the overlay's: that
// too needs a new overlay.
bool needs_new_overlay(const o_modifiable_text_context &text, const overlay_entry &local,
                       const LaidOut &laid_out) {
    return text.overlay_id == 0 || text.last_area != laid_out.area ||
           local.desc.width != laid_out.width || local.desc.height != laid_out.height;
}

// Sets the local copy up for an overlay of the shape's size and makes it;
// `replacement` owns it from then on.  The creation's result, or none
// (logged) when no overlay was made.
std::optional<int> make_new_overlay(const overlay_stream_context &context, overlay_entry &local,
                                    const LaidOut &laid_out, Replacement &replacement) {
    overlay_desc &desc = local.desc;
    desc.width = laid_out.width;
    desc.height = laid_out.height;
    local.width = laid_out.width;
    local.height = laid_out.height;
    desc.buffer_count = context.text_buffer_count;
    desc.user_buffer = 0;
    desc.scale = 1.0f;
    desc.create_param = 0;
    local.channel = context.channel;
    local.stream = static_cast<int32_t>(context.stream);
    local.kernel_id = 0;
    const int created = oc_overlay_create(&local, context.fd);
    if (created < 0 || local.kernel_id <= 0) {
        ZLOG_ERR("Could not create modifiable text overlay buffers\n");
        return std::nullopt;
    }
    replacement.adopt(context.fd);
    return created;
}

// Draws the shape into a free buffer of the overlay the local copy names and
// submits it; false when the drawing was given up (logged, unless no buffer
// was free just now).
bool draw_into_overlay(const overlay_stream_context &context, const o_modifiable_text_context &text,
                       overlay_entry &local, const char *expansion, const Shape &shape) {
    BufferLease buffer = BufferLease::fetch(local, context.fd);
    if (!buffer.held()) {
        if (!buffer.busy()) {
            ZLOG_ERR("Could not mmap modifiable text overlay buffer\n");
        }
        return false;
    }
    // A context made for another format (overlay_render_text_ext may have
    // made it) draws more than 4-bit rows: never past the buffer.
    const std::optional<uint64_t> bytes =
        zanthe::text::drawing_bytes(*shape.get(), glyphcast_get_format(text.render_context));
    const bool fits = bytes && *bytes <= buffer.size();
    if (!fits || oc_render_text(buffer.data(), text_desc_of(local), text.render_context, &context,
                                expansion, shape.get()) != 0) {
        buffer.submit();
        ZLOG_ERR("Could not render the modifiable text overlay\n");
        return false;
    }
    buffer.submit();
    return true;
}

// The drawing is in force: the context records the overlay, its area and
// the expansion drawn; a replaced overlay goes.
void commit_drawing(const overlay_stream_context &context, o_modifiable_text_context &text,
                    const overlay_entry &local, const char *expansion, uint32_t area,
                    Replacement *replacement) {
    const int32_t previous = text.overlay_id;
    text.overlay_id = local.kernel_id;
    text.last_area = area;
    std::memcpy(text.last_text, expansion, kTextBytes);
    if (replacement != nullptr) {
        replacement->commit();
        if (previous > 0) {
            DriverOverlay(context.fd, static_cast<uint32_t>(previous), context.channel).reset();
        }
    }
}

// Why a drawing was given up: the slot is passed over for the frame.
enum class Drawing { kCommitted, kAbandoned };

// Lays out, (re)creates when the area changes, draws and commits a
// modifiable text.  `force` tells whether a new overlay was committed.
Drawing draw_modifiable(const overlay_stream_context &context, o_modifiable_text_context &text,
                        overlay_entry &local, const char *expansion, bool &force) {
    LaidOut laid_out;
    if (!lay_out(context, text, *text_desc_of(local), expansion, laid_out)) {
        return Drawing::kAbandoned;
    }
    // Until committed, a new overlay is destroyed again and the local copy
    // restored.
    std::unique_ptr<Replacement> replacement;
    bool needs_drawing = true;
    if (needs_new_overlay(text, local, laid_out)) {
        replacement = std::make_unique<Replacement>(local);
        const std::optional<int> created = make_new_overlay(context, local, laid_out, *replacement);
        if (!created) {
            return Drawing::kAbandoned;
        }
        needs_drawing = *created != zanthe::driver::CREATED_NO_DRAWING;
    } else {
        local.kernel_id = text.overlay_id;  // draw into the overlay in force
    }
    if (needs_drawing && !draw_into_overlay(context, text, local, expansion, laid_out.shape)) {
        return Drawing::kAbandoned;
    }
    commit_drawing(context, text, local, expansion, laid_out.area, replacement.get());
    force = replacement != nullptr;
    return Drawing::kCommitted;
}

// Gives the driver the text's position, replaying queued positions when
// the position carries a full timestamp.  A scrolling text gets its plain
// move from its scroll step instead, so the driver sees one move a frame.
void place_modifiable(const overlay_stream_context &context, o_modifiable_text_context &text,
                      overlay_entry &local, bool scrolling) {
    overlay_desc &desc = local.desc;
    const overlay_position &position = desc.position;
    if (position.timestamp[0] != 0 && position.timestamp[1] != 0 &&
        desc.position_history_index != text.history_index) {
        for (uint32_t replayed = 0;
             text.history_index != desc.position_history_index && replayed < kRing; ++replayed) {
            const overlay_position queued = desc.position_history[text.history_index % kRing];
            text.last_position = queued;
            desc.position = queued;
            oc_set_overlay_position_ts(&local, context.fd, queued.timestamp[0],
                                       queued.timestamp[1]);
            text.history_index = (text.history_index + 1) % kRing;
        }
        return;
    }
    if (!scrolling) {
        oc_set_overlay_position(&local, context.fd);
        text.last_position = desc.position;
    }
}

// Moves a scrolling text one step; true when the driver took the move.
bool scroll(const overlay_stream_context &context, overlay_entry &local) {
    overlay_position &position = local.desc.position;
    const int32_t speed = text_desc_of(local)->scroll_speed;
    double factor = zanthe::encoder::kScrollStep;
    if (position.coord_type != OVERLAY_COORD_NORMALISED) {
        ZLOG_WARN("Scrolling text only supports normalized destination coords.\n");
        factor = 0.0;
    }
    const auto step =
        zanthe::encoder::scroll_step(position.x, speed, factor, context.width, local.desc.width);
    if (!step) {
        return false;  // no finite position to give
    }
    position.x = step->x;
    position.anchor_x = step->anchor_x;
    return oc_set_overlay_position(&local, context.fd) == 0;
}

// A modifiable text that does not scroll takes its shared position and
// position ring; a scrolling text keeps the position its scrolling gives it.
void follow_shared_position(overlay_desc &local, const overlay_desc &shared) {
    local.position = shared.position;
    if (shared.position_history_index < kRing) {
        std::memcpy(local.position_history, shared.position_history, sizeof local.position_history);
        local.position_history_index = shared.position_history_index;
    }
}

// What this frame changes for a modifiable text.
struct Changes {
    bool draw = true;    // its expansion, colours or size differ from the drawing
    bool moved = false;  // its position differs from the one last given
};

// A text without an overlay yet is drawn, and not moved.
Changes changes_of_frame(const overlay_stream_context &context,
                         const o_modifiable_text_context &text, const overlay_text_desc &desc,
                         const char *expansion) {
    Changes changes;
    if (text.overlay_id == 0) {
        return changes;
    }
    const float scale = context.height == zanthe::text::kReferenceHeight
                            ? 1.0f
                            : zanthe::text::font_scale(context.width, context.height);
    const bool restyled = glyphcast_compare_overlay_text_color_and_size(
                              text.render_context, desc.font_size, desc.colors[0], desc.colors[1],
                              desc.colors[2], static_cast<int32_t>(context.height), scale) != 0;
    changes.moved = positions_differ(text.last_position, desc.desc.position);
    // The expansion counts as drawn only once a drawing of it is committed,
    // so a failed drawing is tried again at the next frame.
    const bool new_text = std::memcmp(expansion, text.last_text, kTextBytes) != 0;
    changes.draw = new_text || restyled;
    return changes;
}

// Names the text's overlay `id` in request slot `slot_index` when the slot
// names another one, or when a new overlay was made.
void name_in_request(overlay_encode_request *request, int32_t slot_index, int32_t id, bool force,
                     PassFlags &flags) {
    const int current = o_encode_get_overlay_id(request, slot_index);
    if ((current >= 0 && current != id) || force) {
        o_encode_set_overlay_id(request, slot_index, static_cast<uint32_t>(id));
        flags.map_dirty = true;
        flags.ids_changed = true;
    }
}

void update_modifiable(overlay_stream_context &context, int32_t slot_index,
                       overlay_encode_request *request, const text_modifier_args *args,
                       overlay_entry &local, overlay_entry &shared, PassFlags &flags) {
    const int32_t handle = context.overlay_handles[slot_index];
    o_modifiable_text_context *text =
        _get_modifiable_text_context(&context, handle, OVERLAY_FORMAT_R4);
    if (text == nullptr || text->render_context == nullptr || text->last_text == nullptr) {
        return;
    }
    if (!take_shared_entry(context.main_table, handle, shared)) {
        return;
    }
    overlay_text_desc &desc = *text_desc_of(local);
    const bool scrolling = desc.scroll_speed != 0;
    if (!scrolling) {
        follow_shared_position(local.desc, shared.desc);
    }
    take_visibility(local, shared, flags);

    char expansion[kTextBytes];
    expand(desc, args, expansion);

    const Changes changes = changes_of_frame(context, *text, desc, expansion);
    bool moved = changes.moved;
    bool force = false;
    if (changes.draw) {
        if (draw_modifiable(context, *text, local, expansion, force) == Drawing::kAbandoned) {
            return;
        }
        if (force) {
            moved = false;  // made at the position it has now
        }
    }
    if (moved) {
        place_modifiable(context, *text, local, scrolling);
    }

    const int32_t id = text->overlay_id;
    if (id <= 0) {
        return;
    }
    if (scrolling && scroll(context, local)) {
        flags.scrolled = true;
    }
    name_in_request(request, slot_index, id, force, flags);
}

}  // namespace

extern "C" ZANTHE_API void _handle_text_updates_per_frame(overlay_stream_context *context,
                                                          overlay_encode_request *request,
                                                          const text_modifier_args *args,
                                                          uint32_t version_changed) {
    if (context == nullptr || context->local_overlays == nullptr ||
        context->main_table == nullptr || request == nullptr) {
        return;
    }
    const zanthe::encoder::RecordOverlays recording(context);
    // One scratch copy for the pass; every peek overwrites all of it.
    std::unique_ptr<overlay_entry> shared;
    PassFlags flags;
    for (int32_t i = 0; i < kLocalSlots; ++i) {
        overlay_table_slot &slot = context->local_overlays[i];
        overlay_entry &local = slot.entry;
        if (slot.in_use == 0 ||
            (local.type != OVERLAY_TYPE_TEXT && local.type != OVERLAY_TYPE_MODIFIABLE_TEXT)) {
            continue;
        }
        const int32_t handle = context->overlay_handles[i];
        if (!zanthe::registry::is_handle(handle)) {
            continue;
        }
        if (!shared) {
            shared.reset(new (std::nothrow) overlay_entry);
            if (!shared) {
                return;
            }
        }
        if (local.type == OVERLAY_TYPE_TEXT) {
            if (take_shared_entry(context->main_table, handle, *shared)) {
                follow_text(*context, local, *shared, flags);
            }
        } else {
            update_modifiable(*context, i, request, args, local, *shared, flags);
        }
    }
    if (flags.map_dirty) {
        _set_visible_map(context);
    }
    if ((flags.ids_changed && version_changed == 0) || flags.scrolled) {
        oc_force_refresh_overlays_for_channel(context->channel);
    }
}
