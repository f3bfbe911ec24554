// camsimblend: the simulated camera's compositor as a video filter.  It
// draws into every frame what the camera driver shows for one stream of a
// channel (stream=-1: the channel's shown source overlays, which the camera
// burns into its source picture before the scaler), or attaches it as an
// overlay composition when downstream draws those itself.
#pragma once

#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>

G_BEGIN_DECLS

#define CAMSIM_TYPE_BLEND (camsim_blend_get_type())
G_DECLARE_FINAL_TYPE(CamsimBlend, camsim_blend, CAMSIM, BLEND, GstVideoFilter)

// Registers camsimblend with `plugin` (the plugin's init).
gboolean camsim_blend_register(GstPlugin *plugin);

// The plugin's description, as the plugin file and a static registration
// give it.
#define CAMSIM_GST_DESCRIPTION "The simulated camera's compositor in GStreamer pipelines"
#define CAMSIM_GST_LICENSE "Proprietary"
#define CAMSIM_GST_PACKAGE "libzanthe"
#define CAMSIM_GST_ORIGIN "libzanthe source tree"

// Registers the plugin from inside a program that has the element compiled
// in (tests, benchmarks), after gst_init.
gboolean camsim_blend_register_static(void);

G_END_DECLS
