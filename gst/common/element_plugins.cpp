/*
 * Makes the two overlay elements available, loading plugin files only if the registry lacks
 * either. Places are tried in order: an unreadable file is skipped, but a readable one that fails
 * to load ends the whole search with its error.
 */
#include "element_plugins.hpp"

#include <gst/gst.h>
#include <unistd.h>

namespace zanthe_gst {

namespace {

bool registered() {
    for (const char *name : {"zantheoverlay", "camsimblend"}) {
        GstPluginFeature *feature =
            gst_registry_find_feature(gst_registry_get(), name, GST_TYPE_ELEMENT_FACTORY);
        if (feature == nullptr) {
            return false;
        }
        // The lookup returned a reference of our own; the registry keeps the feature.
        gst_object_unref(feature);
    }
    return true;
}

}  // namespace

bool load_overlay_elements(const std::string &folder,
                           const std::vector<std::vector<std::string>> &places,
                           const std::string &hint, std::string *error) {
    if (registered()) {
        return true;
    }
    for (const std::vector<std::string> &plugins : places) {
        for (const std::string &plugin : plugins) {
            const std::string path = folder + "/" + plugin;
            if (access(path.c_str(), R_OK) != 0) {
                continue;
            }
            GError *load_error = nullptr;
            GstPlugin *loaded = gst_plugin_load_file(path.c_str(), &load_error);
            if (loaded != nullptr) {
                gst_object_unref(loaded);
            }
            if (load_error != nullptr) {
                *error = path + ": " + load_error->message;
                g_error_free(load_error);
                return false;
            }
        }
        // Checked after the whole place, as the elements may come from separate files. If one is
        // still absent, the next place is tried with these plugins left loaded.
        if (registered()) {
            return true;
        }
    }
    *error =
        "cannot find the zantheoverlay and camsimblend elements (libgstzanthe.so, "
        "libgstcamsim.so): " +
        hint;
    return false;
}

}  // namespace zanthe_gst
