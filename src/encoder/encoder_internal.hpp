// Internals shared by the encoder's per-stream files: the stream context's
// local slots, the checks that keep copies of shared entries safe to use,
// and the stream's font fitting.
//
// The exported entry points of the encoder side (_clear_osc_local_overlays,
// _set_visible_map, _get_modifiable_text_context, _text_to_shape,
// _create_text_overlay, ...) are declared in zanthe.h with the rest of the
// library's interface.
#pragma once

#include <cstdint>

#include "common/allocation.hpp"
#include "zanthe.h"

namespace zanthe::encoder {

// Memory of the records the encoder side hands out through the C interface
// (released with free, as their users may do).
using zanthe::Allocation;

// Local slots of a stream context, and overlay id slots of a request.
inline constexpr int kLocalSlots = OVERLAY_HANDLE_ARRAY_SIZE;
static_assert(kLocalSlots == 8, "a stream shows up to eight overlays");

// Bytes of a modifiable text context's last expansion.
inline constexpr size_t kLastTextSize = OVERLAY_TEXT_SIZE;

inline bool is_overlay_type(uint32_t type) {
    return type >= OVERLAY_TYPE_RAW && type <= OVERLAY_TYPE_COMPOSED;
}

// Overlays a stream context makes for itself from a local copy, and destroys
// at every clear: texts, pictures and canvases.  Raw overlays belong to their
// creator; modifiable texts to their modifiable text context.
inline bool made_by_stream(uint32_t type) {
    return type == OVERLAY_TYPE_TEXT || type == OVERLAY_TYPE_IMAGE ||
           type == OVERLAY_TYPE_SCALABLE_IMAGE || type == OVERLAY_TYPE_COMPOSED;
}

// The text description of a text entry: its description at entry offset 40
// followed by the text part.
inline overlay_text_desc *text_desc_of(overlay_entry &entry) {
    return reinterpret_cast<overlay_text_desc *>(&entry.desc);
}
static_assert(offsetof(overlay_entry, payload) - offsetof(overlay_entry, desc) ==
                  offsetof(overlay_text_desc, text),
              "the text part follows the description in an entry");

// Makes a copy of a shared entry safe for the encoder side, whatever another
// process left in shared memory: the position ring index is brought into the
// ring, and the text (or picture path) ends with a zero byte inside its 512
// bytes.  Returns false when the copy names no overlay type at all; such a
// copy must not be used.
bool make_copy_safe(overlay_entry &entry);

// Whether the shared tables changed since the context's last refresh (a
// version moved, or a table was cut short under its mapping): overlays it
// shows from them may be gone, and their kernel ids handed to other
// overlays.  Reads the versions without the lock, as the refresh does.
bool tables_changed(const overlay_stream_context &context);

// Writes the stream's visible map with the overlays the stream made itself
// only: the raw overlays, whose ids come from the shared tables, are left
// out.
void set_own_visible_map(overlay_stream_context *context);

// The font size a text of `font_size` is laid out at in a width x height
// stream: with font_size_mode 1 scaled by the smaller side over 1080, then
// raised to the smallest and lowered to the largest size the capabilities
// allow.
int32_t fitted_font_size(int32_t font_size, uint32_t font_size_mode, uint32_t width,
                         uint32_t height);

}  // namespace zanthe::encoder
