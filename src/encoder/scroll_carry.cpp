// Scroll positions carried over a refresh (see scroll_carry.hpp).
#include "encoder/scroll_carry.hpp"

#include <cstring>

#include "encoder/encoder_internal.hpp"

namespace zanthe::encoder {
namespace {

// The local slot of `handle` holding a scrolling text, or null.
const overlay_table_slot *scrolling_slot(const overlay_stream_context &context, int32_t handle,
                                         int *index = nullptr) {
    for (int k = 0; k < kLocalSlots; ++k) {
        const overlay_table_slot &slot = context.local_overlays[k];
        // A speed of 0 disqualifies a text, so one that a client has stopped is not found here and
        // its position is not carried.
        if (slot.in_use != 0 && context.overlay_handles[k] == handle &&
            slot.entry.type == OVERLAY_TYPE_MODIFIABLE_TEXT &&
            slot.entry.payload.text.scroll_speed != 0) {
            // Written only on a match, so a caller must check the returned pointer before it
            // relies on the index.
            if (index != nullptr) {
                *index = k;
            }
            return &slot;
        }
    }
    return nullptr;
}

// Compares raw bytes, so any differing bit counts as a move.
bool same_position(const overlay_position &a, const overlay_position &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

void ScrollCarry::take_positions(const overlay_stream_context &context) {
    if (context.local_overlays == nullptr) {
        return;
    }
    for (int i = 0; i < count_; ++i) {
        Scrolling &text = texts_[i];
        const overlay_table_slot *slot = scrolling_slot(context, text.handle);
        // Set anew for each text: when its slot is gone, false makes carry_over skip it, as now
        // was not filled.
        text.scrolled = slot != nullptr;
        if (slot != nullptr) {
            text.now = slot->entry.desc.position;
        }
    }
}

void ScrollCarry::carry_over(overlay_stream_context &context) {
    if (context.local_overlays == nullptr) {
        count_ = 0;
        return;
    }
    for (int i = 0; i < count_; ++i) {
        const Scrolling &text = texts_[i];
        int k = 0;
        const overlay_table_slot *slot = scrolling_slot(context, text.handle, &k);
        if (!text.scrolled || slot == nullptr) {
            continue;
        }
        overlay_entry &entry = context.local_overlays[k].entry;
        const overlay_text_part &part = entry.payload.text;
        // The entry still holds what the refresh copied, so it is compared with the recorded
        // values and not with now. A text recorded at speed 5 and copied at speed 8 keeps its
        // fresh position.
        if (same_position(entry.desc.position, text.shared) && part.scroll_speed == text.speed &&
            std::memcmp(part.text, text.text, sizeof text.text) == 0) {
            entry.desc.position = text.now;
        }
    }
    count_ = 0;
    for (int k = 0; k < kLocalSlots; ++k) {
        const overlay_table_slot &slot = context.local_overlays[k];
        if (slot.in_use == 0 || slot.entry.type != OVERLAY_TYPE_MODIFIABLE_TEXT ||
            slot.entry.payload.text.scroll_speed == 0) {
            continue;
        }
        // Entries are packed: scrolling texts in slots 2 and 5 go to texts_[0] and texts_[1]. Each
        // slot adds at most one, so texts_ needs room for kLocalSlots.
        Scrolling &text = texts_[count_++];
        // Clears scrolled too, so nothing is carried until take_positions runs again.
        text = Scrolling{};
        text.handle = context.overlay_handles[k];
        text.shared = slot.entry.desc.position;
        text.speed = slot.entry.payload.text.scroll_speed;
        // Copies the whole array, since the memcmp above also covers bytes after the terminator.
        std::memcpy(text.text, slot.entry.payload.text.text, sizeof text.text);
    }
}

}  // namespace zanthe::encoder
