// Ownership of GLib and GStreamer objects: one reference, dropped with the
// owner on every path.
#pragma once

#include <glib-object.h>

#include <memory>

namespace zanthe_camera {

struct ObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// A reference to an object held by something else, taken for an owner of its own.
template <typename T>
ObjectPtr<T> ref_object(T *object) {
    return ObjectPtr<T>(object != nullptr ? static_cast<T *>(g_object_ref(object)) : nullptr);
}

struct ErrorFree {
    void operator()(GError *error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

}  // namespace zanthe_camera
