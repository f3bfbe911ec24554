// The "camsim" plugin: the camsimblend element.
#include <gst/gst.h>

#include "blend_element.h"

namespace {

// Runs when GStreamer loads the plugin; a FALSE from the registration is passed on and fails the
// load.
gboolean plugin_init(GstPlugin *plugin) {
    return camsim_blend_register(plugin);
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, camsim, CAMSIM_GST_DESCRIPTION, plugin_init,
                  VERSION, CAMSIM_GST_LICENSE, CAMSIM_GST_PACKAGE, CAMSIM_GST_ORIGIN)
