// The "zanthe" plugin: the zantheoverlay element.
#include <gst/gst.h>

#include "overlay_element.h"

namespace {

gboolean plugin_init(GstPlugin *plugin) {
    return zanthe_overlay_register(plugin);
}

}  // namespace

// GStreamer finds the exported descriptor by the name zanthe, so the library's file name must
// carry that name.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zanthe, ZANTHE_GST_DESCRIPTION, plugin_init,
                  VERSION, ZANTHE_GST_LICENSE, ZANTHE_GST_PACKAGE, ZANTHE_GST_ORIGIN)
