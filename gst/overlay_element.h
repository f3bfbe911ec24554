// zantheoverlay: the encoder of one stream of a camera channel, as a video
// filter.  For every frame it sets up the stream's encode request through
// libzanthe (the stream's texts are drawn for the frame's time); the frames
// pass untouched, for the camera draws what its driver shows.
#pragma once

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define ZANTHE_TYPE_OVERLAY (zanthe_overlay_get_type())
G_DECLARE_FINAL_TYPE(ZantheOverlay, zanthe_overlay, ZANTHE, OVERLAY, GstBaseTransform)

// Registers zantheoverlay with `plugin` (the plugin's init).
gboolean zanthe_overlay_register(GstPlugin *plugin);

// The plugin's description, as the plugin file and a static registration
// give it.
#define ZANTHE_GST_DESCRIPTION "Camera overlays of libzanthe in GStreamer pipelines"
#define ZANTHE_GST_LICENSE "Proprietary"
#define ZANTHE_GST_PACKAGE "libzanthe"
#define ZANTHE_GST_ORIGIN "libzanthe source tree"

// Registers the plugin from inside a program that has the element compiled
// in (tests, benchmarks), after gst_init.
gboolean zanthe_overlay_register_static(void);

G_END_DECLS
