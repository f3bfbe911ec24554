// The "zanthe" plugin: the zantheoverlay element.
#include <gst/gst.h>

#include "overlay_element.h"

namespace {

gboolean plugin_init(GstPlugin *plugin) {
    return zanthe_overlay_register(plugin);
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zanthe,
                  "Camera overlays of libzanthe in GStreamer pipelines", plugin_init, VERSION,
                  "Proprietary", "libzanthe", "libzanthe source tree")
