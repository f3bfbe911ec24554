// What the ONVIF service and the web API share when they look into the
// overlay registry or make an overlay: the main table held for one look,
// and a new overlay that goes again unless it is kept.
#pragma once

#include <glib.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "zanthe.h"

namespace zanthe_camera {

// The main table mapped and locked for one look; both undone on every path.
class LockedTable {
  public:
    LockedTable() : table_(overlay_table_map()) {
        if (table_ != MAP_FAILED && overlay_table_lock(table_) != 0) {
            overlay_table_unmap(table_);
            table_ = static_cast<overlay_table *>(MAP_FAILED);
        }
    }
    ~LockedTable() {
        if (table_ != MAP_FAILED) {
            overlay_table_unlock(table_);
            overlay_table_unmap(table_);
        }
    }
    LockedTable(const LockedTable &) = delete;
    LockedTable &operator=(const LockedTable &) = delete;
    bool ok() const { return table_ != MAP_FAILED; }
    // The slot of a handle in use, or null.
    const overlay_table_slot *slot(int32_t handle) const {
        const overlay_table_slot *s = overlay_table_get_entry(table_, handle);
        return s != nullptr && s->in_use != 0 ? s : nullptr;
    }
    // A copy of the entry of a handle in use; false when there is none.
    bool copy(int32_t handle, overlay_entry *out) const {
        const overlay_table_slot *s = slot(handle);
        if (s == nullptr) {
            return false;
        }
        std::memcpy(out, &s->entry, sizeof *out);
        return true;
    }

  private:
    overlay_table *table_;
};

// A new overlay, destroyed again unless it is kept.
class NewOverlay {
  public:
    explicit NewOverlay(int32_t handle) : handle_(handle) {}
    ~NewOverlay() {
        if (handle_ > 0) {
            overlay_destroy(handle_);
        }
    }
    NewOverlay(const NewOverlay &) = delete;
    NewOverlay &operator=(const NewOverlay &) = delete;
    int32_t keep() { return std::exchange(handle_, 0); }

  private:
    int32_t handle_;
};

inline bool is_text_type(uint32_t type) {
    return type == OVERLAY_TYPE_TEXT || type == OVERLAY_TYPE_MODIFIABLE_TEXT;
}
inline bool is_image_type(uint32_t type) {
    return type == OVERLAY_TYPE_IMAGE || type == OVERLAY_TYPE_SCALABLE_IMAGE;
}

// A text field another process wrote: within its `size`, valid UTF-8, and
// every control character but line breaks and tabs (when `keep_breaks`)
// turned into '?'.
inline std::string bounded_text(const char *text, size_t size, bool keep_breaks) {
    const std::string raw(text, strnlen(text, size));
    const std::unique_ptr<gchar, decltype(&g_free)> valid(
        g_utf8_make_valid(raw.c_str(), static_cast<gssize>(raw.size())), &g_free);
    std::string result = valid.get();
    for (char &c : result) {
        if (static_cast<unsigned char>(c) < 0x20 && !(keep_breaks && (c == '\n' || c == '\t'))) {
            c = '?';
        }
    }
    return result;
}

}  // namespace zanthe_camera
