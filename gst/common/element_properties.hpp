// What the overlay elements (zantheoverlay, the simulated camera's
// camsimblend) have in common about their properties: the channel they
// work on, and properties that take effect at start.
#pragma once

#include <gst/gst.h>

namespace zanthe_gst {

// Flags of a property read once, when the element starts.
inline constexpr auto kSetAtStart =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);

// "channel": the camera's video channel (0..15), set at start.
GParamSpec *channel_property();

// A property that takes effect at start, set while the element runs: refused
// with a warning on the bus, so that reading it back never shows a value
// the element does not use.
bool refused_while_running(GstElement *element, GParamSpec *spec);

}  // namespace zanthe_gst
